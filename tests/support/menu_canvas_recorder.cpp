#include "support/menu_canvas_recorder.hpp"

#include <span>

namespace test_support {

std::vector<MenuCanvasReport>& menu_canvas_reports() {
    static std::vector<MenuCanvasReport> reports;
    return reports;
}

}  // namespace test_support

namespace kesvara {

void observe_menu_canvas(std::span<const std::uint8_t> ram, std::uint64_t owner, std::uint32_t begin,
                         std::uint32_t end) {
    test_support::menu_canvas_reports().push_back({owner, begin, end, ram.size() == 0x800000});
}

}  // namespace kesvara

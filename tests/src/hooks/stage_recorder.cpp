#include "stage_recorder.hpp"

#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/pal_shadow_vertices.hpp"
#include "kesvara/transform_runtime.hpp"

namespace stage_test {
std::vector<Record>& records() {
    static std::vector<Record> list;
    return list;
}
}  // namespace stage_test

namespace kesvara {

using stage_test::Event;

void notify_transform_discontinuity() { stage_test::records().push_back({Event::transform_cut}); }
void notify_menu_sprite_discontinuity() { stage_test::records().push_back({Event::menu_sprite_cut}); }
void invalidate_pal_shadow_vertices() { stage_test::records().push_back({Event::shadow_cut}); }

TransformPositionObservation observe_transform_position_before(std::span<const std::uint8_t> rdram,
                                                               std::uint32_t slot_address) {
    stage_test::records().push_back({Event::position_before, slot_address, rdram.size() == 0x800000});
    TransformPositionObservation observation;
    observation.slot_address = slot_address;
    observation.record = stage_test::observed_record;
    observation.valid = true;
    return observation;
}

void observe_transform_position_after(std::span<const std::uint8_t> rdram, TransformPositionObservation observation) {
    stage_test::records().push_back({Event::position_after, observation.record, rdram.size() == 0x800000});
}

}  // namespace kesvara

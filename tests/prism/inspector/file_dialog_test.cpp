// The developer windows' three dialogs against a fake file-chooser portal.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "prism/prism_file_dialog.hpp"
#include "support/fake_portal.hpp"

namespace {

using test_support::FakePortal;

// Tests queue the portal's answers, open dialogs through Prism::FileDialog and then inspect the
// requests the portal recorded. Since the portal outlives each test, the fixture keeps a starting
// index into its calls and replaces its hook around every test.
class FileDialogTest : public ::testing::Test {
protected:
    // The session bus library reads the bus address once per process, so the
    // tests of a program share one portal; each sees only its own calls.
    static void SetUpTestSuite() { sharedPortal = new FakePortal; }
    static void TearDownTestSuite() {
        delete sharedPortal;
        sharedPortal = nullptr;
    }
    void SetUp() override {
        firstCall = portal.calls().size();
        // Samples isOpen while the portal handles a request, which the test cannot do itself while
        // it waits for the dialog. The hook captures this fixture, so TearDown has to replace it
        // before the fixture is destroyed.
        portal.setCallHook([this] { openDuringCall = Prism::FileDialog::isOpen.load(); });
        Prism::FileDialog::initialize();
    }
    void TearDown() override {
        Prism::FileDialog::finish();
        portal.setCallHook({});
    }
    // Returns the tail of the shared record: if six calls were there at SetUp and ten are there
    // now, the last four come back.
    std::vector<FakePortal::Call> newCalls() const {
        const std::vector<FakePortal::Call> all = portal.calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(firstCall), all.end()};
    }

    static inline FakePortal* sharedPortal = nullptr;
    // Bound when the fixture is constructed, which GoogleTest does after SetUpTestSuite has
    // created the portal.
    FakePortal& portal = *sharedPortal;
    std::size_t firstCall = 0;
    std::atomic<bool> openDuringCall{false};
};

TEST_F(FileDialogTest, CancellingAnyDialogGivesAnEmptyPath) {
    for (std::uint32_t code : {1u, 2u}) {
        portal.queueAnswer({code, {}});
        EXPECT_TRUE(Prism::FileDialog::getDirectoryPath().empty());
        portal.queueAnswer({code, {}});
        EXPECT_TRUE(Prism::FileDialog::getOpenFilename({{"JSON", "json"}}).empty());
        portal.queueAnswer({code, {}});
        EXPECT_TRUE(Prism::FileDialog::getSaveFilename({{"JSON", "json"}}).empty());
    }
    EXPECT_FALSE(Prism::FileDialog::isOpen.load());
    EXPECT_TRUE(openDuringCall.load());
    // Two codes times three dialogs make six requests, so a cancelled dialog is not asked again.
    EXPECT_EQ(newCalls().size(), 6u);
}

TEST_F(FileDialogTest, ChosenPathsComeBackByteForByte) {
    portal.queueAnswer({0, {"file:///home/d%C3%A9v/packs"}});
    // The URI's percent escapes become raw bytes, %C3%A9 giving C3 A9, and native() compares them
    // unconverted.
    EXPECT_EQ(Prism::FileDialog::getDirectoryPath().native(), "/home/d\xC3\xA9v/packs");
    portal.queueAnswer({0, {"file:///tmp/%E2%9A%BD%20pack.prz"}});
    EXPECT_EQ(Prism::FileDialog::getOpenFilename({{"PRZ Files", "prz"}}).native(), "/tmp/\xE2\x9A\xBD pack.prz");
    portal.queueAnswer({0, {"file:///tmp/presets.json"}});
    EXPECT_EQ(Prism::FileDialog::getSaveFilename({{"JSON", "json"}}).native(), "/tmp/presets.json");
    // A failing answer chooses nothing either.
    portal.queueAnswer({0, {"https://example.com/x"}});
    EXPECT_TRUE(Prism::FileDialog::getOpenFilename({}).empty());
    EXPECT_FALSE(Prism::FileDialog::isOpen.load());

    const std::vector<FakePortal::Call> calls = newCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].method, "OpenFile");
    // Folders and files are both requested through OpenFile; only this option tells them apart.
    EXPECT_TRUE(calls[0].directory);
    EXPECT_EQ(calls[1].method, "OpenFile");
    EXPECT_FALSE(calls[1].directory);
    EXPECT_EQ(calls[1].filterNames, (std::vector<std::string>{"PRZ Files"}));
    EXPECT_EQ(calls[2].method, "SaveFile");
    EXPECT_EQ(calls[2].filterNames, (std::vector<std::string>{"JSON"}));
    // No filter: the chooser gets none.
    EXPECT_TRUE(calls[3].filterNames.empty());
    // The option itself must be absent, not merely present with an empty list.
    for (const std::string& key : calls[3].optionKeys) {
        EXPECT_NE(key, "filters");
    }
}

TEST(FileDialogFilters, ConvertedFiltersBorrowTheStrings) {
    const std::vector<Prism::FileFilter> filters = {{"JSON", "json"}, {"Images", "png,dds"}};
    const auto items = Prism::convertFilters(filters);
    ASSERT_EQ(items.size(), 2u);
    // Equal pointers show that the text is not copied, so the filters must outlive the converted
    // items.
    EXPECT_EQ(items[0].name.data(), filters[0].description.data());
    // The comma-separated extensions are passed on whole, not split.
    EXPECT_EQ(items[1].extensions, "png,dds");
    EXPECT_TRUE(Prism::convertFilters({}).empty());
}

}  // namespace

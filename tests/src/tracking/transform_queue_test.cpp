// The transform queue: submissions in task order, the four quarantine reasons
// and the one diagnostic line a quarantine writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "kesvara/native_game.hpp"
#include "kesvara/transform_tracker.hpp"

namespace {

using kesvara::TransformTaskFingerprint;
using kesvara::TransformTracker;

// Exercises a TransformTracker as a queue of graphics tasks: submit_task appends a task under a
// growing sequence, and consume_submission must name the task at the head to get its snapshot. A
// consume that fails, or a graphics submit from a second thread, puts the tracker in quarantine,
// where it refuses both calls until reset_submissions. The fixture switches on the diagnostic
// variable, and the tests capture standard error around the failing call to check the JSON line it
// writes.
constexpr TransformTaskFingerprint first_task{0x80100000u, 0x80069AD0u, 0x80099EF0u, 0x100};
constexpr TransformTaskFingerprint second_task{0x80100200u, 0x80069AD0u, 0x80099EF0u, 0x80};

// What `action` writes to standard error, read through a pipe.
std::string stderr_of(const std::function<void()>& action) {
    // Descriptor 2 belongs to the whole process, so output from other threads is caught as well.
    // Nothing reads the pipe until the action returns, so what it writes has to fit in the pipe's
    // buffer.
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    const int saved = dup(2);
    dup2(fds[1], 2);
    // Leaves descriptor 2 as the only write end. Restoring it below closes that last one, so the
    // read loop meets end of file instead of blocking.
    close(fds[1]);
    action();
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    return text;
}

class Queue : public ::testing::Test {
protected:
    // Runs after the tracker member is built, so the tracker has to look the variable up later
    // than its construction.
    void SetUp() override { setenv("KESVARA_RENDER_EVIDENCE", "on", 1); }
    void TearDown() override { unsetenv("KESVARA_RENDER_EVIDENCE"); }

    // Gives just the sequence out of the returned pair. Another task type, a changed producer and
    // a stopped queue give nothing, while an unusable fingerprint or a full queue throws.
    std::optional<std::uint64_t> submit(const TransformTaskFingerprint& task, std::uint32_t type = 1) {
        const auto result = tracker.submit_task(type, task, std::nullopt, std::nullopt, std::nullopt);
        return result ? std::optional(result->first) : std::nullopt;
    }

    // Every later call finds the queue stopped.
    void expect_stopped() {
        EXPECT_FALSE(tracker.submissions_synchronized());
        EXPECT_FALSE(submit(first_task));
        EXPECT_EQ(tracker.consume_submission(first_task), nullptr);
    }

    // The 64 is the limit on pending tasks, which the last test reaches.
    TransformTracker tracker{kesvara::pal_transform_guest_layout(), 64};
};

// ordered_json keeps the order of insertion, so a comparison with it also checks the order of the
// members.
nlohmann::ordered_json fingerprint_json(const TransformTaskFingerprint& f) {
    nlohmann::ordered_json j;
    j["data_ptr"] = f.data_ptr;
    j["ucode"] = f.ucode;
    j["ucode_data"] = f.ucode_data;
    j["data_size"] = f.data_size;
    return j;
}

TEST_F(Queue, TasksComeOutInTheOrderTheyWentIn) {
    ASSERT_TRUE(submit(first_task));
    ASSERT_TRUE(submit(first_task));  // identical fingerprints, told apart by order
    ASSERT_TRUE(submit(second_task));
    EXPECT_FALSE(submit(first_task, 2));  // other task types pass by
    const auto a = tracker.consume_submission(first_task);
    const auto b = tracker.consume_submission({0x100000u, 0x69AD0u, 0x99EF0u, 0x100});  // physical form
    const auto c = tracker.consume_submission(second_task);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b->sequence, a->sequence + 1);
    EXPECT_EQ(c->sequence, a->sequence + 2);
    EXPECT_EQ(c->task_root, 0x100200u);
    EXPECT_TRUE(tracker.submissions_synchronized());
}

TEST_F(Queue, AMismatchedHeadQuarantinesWithTheQueueAsItWas) {
    const std::uint64_t head = *submit(first_task);
    submit(second_task);
    const std::string text = stderr_of([&] { EXPECT_EQ(tracker.consume_submission(second_task), nullptr); });
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    const nlohmann::ordered_json line = nlohmann::ordered_json::parse(text);
    nlohmann::ordered_json expected;
    expected["event"] = "transform_quarantine";
    expected["reason"] = "fingerprint_mismatch";
    expected["scene"] = 0;
    expected["epoch"] = 1;
    expected["producer_changed"] = false;
    // The failed consume removed nothing: both tasks are still counted.
    expected["queued"] = 2;
    expected["pending"] = 2;
    expected["head_sequence"] = head;
    // The expected side is in normalised form, 0x80100000 having become 0x100000, while the
    // observed side is the caller's fingerprint as given.
    expected["expected"] = fingerprint_json({0x100000u, 0x69AD0u, 0x99EF0u, 0x100});
    expected["observed"] = fingerprint_json(second_task);
    EXPECT_EQ(line, expected);  // members, order and values
    expect_stopped();
}

TEST_F(Queue, EachReasonStopsTheQueue) {
    struct Case {
        const char* reason;
        std::function<void(TransformTracker&)> before;
        TransformTaskFingerprint consumed;
    };
    // The list address is not a multiple of 8, so it is reported as invalid and not as a mismatch
    // with the head.
    const TransformTaskFingerprint unusable{0x80100004u, 0x69AD0u, 0x99EF0u, 0};
    const std::vector<Case> cases = {
        {"invalid_fingerprint", [](auto& t) { t.submit_task(1, first_task, {}, {}, {}); }, unusable},
        {"empty_queue", [](auto&) {}, first_task},
        {"fingerprint_mismatch", [](auto& t) { t.submit_task(1, first_task, {}, {}, {}); }, second_task},
        {"missing_snapshot",
         [](auto& t) {
             // The head's snapshot taken out by sequence first.
             const auto [sequence, root] = *t.submit_task(1, first_task, {}, {}, {});
             // Removes the snapshot but leaves the queue entry, so the next consume matches the
             // head and finds no snapshot behind it.
             t.consume_task(sequence, root);
         },
         first_task},
    };
    for (const Case& c : cases) {
        TransformTracker tracker(kesvara::pal_transform_guest_layout(), 64);
        c.before(tracker);
        const std::string text = stderr_of([&] { EXPECT_EQ(tracker.consume_submission(c.consumed), nullptr); });
        const auto line = nlohmann::json::parse(text);
        EXPECT_EQ(line["reason"], c.reason);
        EXPECT_EQ(line["observed"]["data_ptr"], c.consumed.data_ptr);
        if (std::string(c.reason) == "empty_queue" || std::string(c.reason) == "invalid_fingerprint") {
            // The first submission gets sequence 1, and an empty queue reports 0 as its head.
            EXPECT_EQ(line["head_sequence"], c.reason == std::string("empty_queue") ? 0 : 1) << c.reason;
        }
        if (std::string(c.reason) == "empty_queue") {
            EXPECT_TRUE(line["expected"].is_null());
        }
        EXPECT_FALSE(tracker.submissions_synchronized()) << c.reason;
        EXPECT_FALSE(tracker.submit_task(1, first_task, {}, {}, {})) << c.reason;
    }
}

TEST_F(Queue, WithoutTheVariableAQuarantineWritesNothing) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        TransformTracker tracker(kesvara::pal_transform_guest_layout(), 64);
        // The tracker is already built with the fixture's value in place, so silence here shows
        // that the variable is looked up after construction. Unset and empty count the same.
        if (value == nullptr)
            unsetenv("KESVARA_RENDER_EVIDENCE");
        else
            setenv("KESVARA_RENDER_EVIDENCE", value, 1);
        std::string text = stderr_of([&] { EXPECT_EQ(tracker.consume_submission(first_task), nullptr); });
        EXPECT_EQ(text, "");
        EXPECT_FALSE(tracker.submissions_synchronized());
    }
}

TEST_F(Queue, AProducerChangeStopsTheQueueAndASequenceIsNeverReused) {
    const std::uint64_t before = *submit(first_task);
    std::string text;
    std::thread other([&] {
        // The main thread's submit made it the producer, so a graphics task from this thread is
        // refused and stops the queue.
        text = stderr_of([&] { EXPECT_FALSE(submit(second_task)); });
        EXPECT_FALSE(submit(first_task, 2));  // an audio task touches nothing
    });
    other.join();
    const auto line = nlohmann::json::parse(text);
    EXPECT_EQ(line["reason"], "producer_changed");
    EXPECT_EQ(line["producer_changed"], true);
    // The refused task was not queued; only the first one is counted.
    EXPECT_EQ(line["queued"], 1);
    EXPECT_EQ(line["observed"]["data_ptr"], second_task.data_ptr);
    expect_stopped();

    tracker.reset_submissions();
    EXPECT_TRUE(tracker.submissions_synchronized());
    // Neither the refused submit nor the reset used up or rewound a number: with before at 1, this
    // gives 2.
    EXPECT_EQ(*submit(first_task), before + 1);  // the quarantine kept the sequence
}

TEST_F(Queue, AnAudioTaskFromAnotherThreadIsNoProducer) {
    std::thread other([&] { EXPECT_FALSE(submit(first_task, 2)); });
    other.join();
    // Had the audio task made its thread the producer, this submit from the main thread would be
    // refused.
    ASSERT_TRUE(submit(first_task));
    EXPECT_NE(tracker.consume_submission(first_task), nullptr);
}

TEST_F(Queue, SubmissionRefusesUnusableTasksAndTooManyPending) {
    try {
        // This refusal throws but does not stop the queue: the 64 submits below go to the same
        // tracker.
        submit({0x80100004u, 0x69AD0u, 0x99EF0u, 0});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid graphics submission fingerprint");
    }
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(submit(first_task));
    try {
        submit(first_task);
        ADD_FAILURE() << "a 65th pending task";
    } catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "Pending transform task snapshots exhausted");
    }
    // The refused task left no entry behind: 64 come out, then the queue is empty.
    for (int i = 0; i < 64; ++i) ASSERT_NE(tracker.consume_submission(first_task), nullptr);
    // A leftover entry without a snapshot would be reported as missing_snapshot, so the reason
    // empty_queue shows that the refused task was not left in the queue.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(tracker.consume_submission(first_task), nullptr); }).find("empty_queue") !=
                  std::string::npos,
              true);
}

}  // namespace

// The mod list settings ("mods.json"), the option values of opened mods and
// the configuration-saving thread that writes both in the background; also
// the context's construction and destruction, which start and end the thread.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <concurrentqueue/blockingconcurrentqueue.h>
#include <nlohmann/json.hpp>

#include "base/durable_file.hpp"
#include "runtime/backup_file.hpp"
#include "recompiler/live_generator.hpp"
#include "runtime/mods/mod_context.hpp"

namespace runtime::mods {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// How long the saving thread waits for more changes before it writes.
constexpr std::chrono::seconds save_quiet_period{1};

// Turns an absolute deadline on the steady clock into the relative limit that `take` expects, so
// the waiting itself happens inside the callback. Because the clock is monotonic, a change of the
// system time neither cuts a wait short nor stretches it.
class SteadyModConfigClock final : public ModConfigClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    bool wait_until(time_point deadline,
                    const std::function<bool(std::optional<std::chrono::microseconds>)>& take) override {
        // `time_point::max()` stands for "no deadline" and is passed on as an empty limit, so no
        // difference is computed from it.
        if (deadline == time_point::max()) return take(std::nullopt);
        // Rounding up keeps a wait from ending just before its deadline: 0.4 microseconds left
        // become 1, not 0. A deadline already past gives a negative difference, which the next
        // line raises to 0, so `take` is still called once.
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - now());
        return take(std::max(left, std::chrono::microseconds{0}));
    }
};

// A list of ids counts only as an array of strings; anything else is empty.
std::vector<std::string> string_list(const json& root, const char* key) {
    std::vector<std::string> result;
    const auto it = root.find(key);
    if (it == root.end() || !it->is_array()) return result;
    for (const json& element : *it) {
        // One element of another type discards the whole list, including the ids collected so far:
        // ["a", 5, "b"] gives an empty list, not "a" and "b".
        if (!element.is_string()) return {};
        result.push_back(element.get<std::string>());
    }
    return result;
}

// Adds the file's ids to what the caller's containers already hold, so a caller that wants only
// the file's content passes them empty. A root that is not an object still counts as read and
// leaves all three outputs as they were.
bool read_mods_config(std::istream& stream, std::string& latest_game_mode_id,
                      std::unordered_set<std::string>& enabled_mods, std::vector<std::string>& mod_order) {
    // One JSON value; what follows it is not looked at. Broken JSON throws the
    // reader's error, a number beyond a double included.
    json root;
    // A parse error leaves from here, before any output has been touched.
    stream >> root;
    if (!root.is_object()) return true;
    const std::vector<std::string> enabled = string_list(root, "enabled_mods");
    enabled_mods.insert(enabled.begin(), enabled.end());
    const std::vector<std::string> order = string_list(root, "mod_order");
    mod_order.insert(mod_order.end(), order.begin(), order.end());
    // A missing key keeps the caller's mode, while a key holding something other than a string
    // sets it to empty.
    if (const auto mode = root.find("latest_game_mode"); mode != root.end()) {
        latest_game_mode_id = mode->is_string() ? mode->get<std::string>() : std::string{};
    }
    return true;
}

// Reads the file as raw bytes. `ok` lets the caller tell an empty file, which is a success with
// empty text, from one that could not be opened.
std::string read_whole(const std::filesystem::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = in.is_open() && !in.bad();
    return text;
}

constexpr base::PublishMessages mods_config_messages{
    "Could not create the temporary mod list settings file",
    "Could not write the mod list settings file",
    "Could not move the mod list settings file into place",
    "Could not open the folder of the mod list settings file",
    "Could not flush the folder of the mod list settings file",
};

}  // namespace

// All callers share one instance, created on the first call; that works because the class has no
// state of its own.
std::shared_ptr<ModConfigClock> steady_mod_config_clock() {
    static const std::shared_ptr<ModConfigClock> clock = std::make_shared<SteadyModConfigClock>();
    return clock;
}

// ---- The file ----

bool parse_mods_config(const std::filesystem::path& path, std::string& latest_game_mode_id,
                       std::unordered_set<std::string>& enabled_mods, std::vector<std::string>& mod_order) {
    std::ifstream file(path, std::ios::binary);
    // The backup is a fallback only for a file that cannot be opened. One that opens but holds
    // broken JSON throws to the caller, and the backup is not tried.
    if (file.is_open()) return read_mods_config(file, latest_game_mode_id, enabled_mods, mod_order);
    std::ifstream backup = runtime::open_input_backup_file(path, std::ios::binary);
    if (backup.is_open()) return read_mods_config(backup, latest_game_mode_id, enabled_mods, mod_order);
    return false;
}

bool save_mods_config(const std::filesystem::path& path, const std::string& latest_game_mode_id,
                      const std::unordered_set<std::string>& enabled_mods, const std::vector<std::string>& mod_order) {
    json root = json::object();
    root["enabled_mods"] = json::array();
    for (const std::string& id : enabled_mods) root["enabled_mods"].push_back(id);
    root["latest_game_mode"] = latest_game_mode_id;
    root["mod_order"] = mod_order;
    // Ids may hold bytes that are not valid UTF-8. The `replace` handler writes a replacement
    // character for them; the default handler would throw, and this line lies outside the `try`
    // that turns exceptions into `false`.
    const std::string text = root.dump(4, ' ', false, json::error_handler_t::replace);

    try {
        // The previous file stays as ".bak" for a reader that cannot open the new one.
        std::error_code ec;
        // On the first save there is no previous file, so the backup step is skipped.
        if (std::filesystem::exists(path, ec)) {
            bool ok = false;
            const std::string previous = read_whole(path, ok);
            // Giving up here leaves both the current file and the existing backup unchanged when
            // the previous text could not be read.
            if (!ok) return false;
            std::filesystem::path backup = path;
            backup += ".bak";
            // The backup is published before the new text, so until the last step `path` still
            // holds the previous settings. If this step throws, the main file is not replaced.
            base::publish_durably(backup, previous, true, mods_config_messages);
        }
        base::publish_durably(path, text, true, mods_config_messages);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool save_mod_config_storage(const std::string& mod_id, const Version& version, const config::Config& config,
                             const nlohmann::json& storage) {
    json root = json::object();
    root["mod_id"] = mod_id;
    root["mod_version"] = version.to_string();
    root["runtime_version"] = runtime::get_project_version().to_string();
    root["storage"] = storage;
    return config.save_config_json(std::move(root));
}

// ---- Applying it at start-up ----

void ModContext::load_mods_config() {
    std::unordered_set<std::string> config_enabled_mods;
    std::vector<std::string> config_mod_order;
    // The file's game mode replaces the stored one only when it names one.
    std::string latest = get_latest_game_mode_id();
    // The result is ignored on purpose of the flow below: with neither file readable both lists
    // stay empty, and each mod falls back to its own default. An exception leaves before any
    // member has changed.
    parse_mods_config(mods_config_path, latest, config_enabled_mods, config_mod_order);
    {
        std::lock_guard lock(mod_ops_mutex);
        latest_game_mode_id = std::move(latest);
    }

    std::vector<bool> known;
    {
        std::lock_guard lock(mod_ops_mutex);
        const std::size_t count = opened_mods.size();
        // Sort key for each opened mod. Mods missing from the file keep their index, which is
        // below `count`; listed ones get `count` plus their position, so unlisted mods come first.
        // With three mods and a file listing mod 2 then mod 0, the ranks are 4, 1, 3 and the order
        // becomes 1, 2, 0.
        std::vector<std::size_t> rank(count);
        std::iota(rank.begin(), rank.end(), std::size_t{0});
        known.assign(count, false);
        for (std::size_t k = 0; k < config_mod_order.size(); ++k) {
            const auto found = opened_mods_by_id.find(config_mod_order[k]);
            // Ids in the file that match no opened mod are skipped.
            if (found == opened_mods_by_id.end()) continue;
            // For an id listed twice the later position wins. Ranks stay distinct either way, so
            // the unstable sort still gives a single possible result.
            rank[found->second] = count + k;
            known[found->second] = true;
        }
        opened_mods_order.resize(count);
        std::iota(opened_mods_order.begin(), opened_mods_order.end(), std::size_t{0});
        std::sort(opened_mods_order.begin(), opened_mods_order.end(),
                  [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
        // Runs under the same lock as the sort, so no other holder of the mutex sees the new order
        // before this call.
        rebuild_mod_order_lookup();
    }

    // The lock is taken per mod and released before `enable_mod` is called. The indexes come from
    // the earlier locked block, so `opened_mods` must not shrink or be reordered in between.
    for (std::size_t index = 0; index < known.size(); ++index) {
        std::string id;
        bool by_default = false;
        {
            std::lock_guard lock(mod_ops_mutex);
            id = opened_mods[index].manifest.mod_id;
            by_default = opened_mods[index].manifest.enabled_by_default;
        }
        // A mod named in the file's order but not among its enabled ids stays off even if its
        // manifest enables it by default, because saving lists every opened mod in the order. The
        // default applies only to mods the file's order does not name.
        if (config_enabled_mods.contains(id) || (!known[index] && by_default)) enable_mod(id, true, false);
    }
}

// ---- Option values and the latest game mode ----

void ModContext::set_mod_config_value(std::size_t mod_index, const std::string& option_id,
                                      const config::OptionValue& value) {
    if (mod_index >= opened_mods.size()) return;
    std::lock_guard lock(mod_config_storage_mutex);
    ModHandle& mod = opened_mods[mod_index];
    mod.config.set_option_value(option_id, value);
    // The message carries just the id; the saving thread fetches the values itself under this same
    // mutex, so it sees this change, and several changes to one mod can share a write.
    post_config_message(ModConfigQueueSaveMod{mod.manifest.mod_id});
}

// Resolves the id and forwards to the index overload. An unknown id changes nothing and posts no
// message.
void ModContext::set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                                      const config::OptionValue& value) {
    const auto found = opened_mods_by_id.find(mod_id);
    if (found == opened_mods_by_id.end()) return;
    set_mod_config_value(found->second, option_id, value);
}

config::OptionValue ModContext::get_mod_config_value(std::size_t mod_index, const std::string& option_id) const {
    // An index out of range yields a default-constructed value instead of an error.
    if (mod_index >= opened_mods.size()) return {};
    std::lock_guard lock(mod_config_storage_mutex);
    return opened_mods[mod_index].config.get_option_value(option_id);
}

config::OptionValue ModContext::get_mod_config_value(const std::string& mod_id, const std::string& option_id) const {
    const auto found = opened_mods_by_id.find(mod_id);
    if (found == opened_mods_by_id.end()) return {};
    return get_mod_config_value(found->second, option_id);
}

void ModContext::set_latest_game_mode_id(const std::string& mode_id) {
    {
        std::lock_guard lock(mod_ops_mutex);
        latest_game_mode_id = mode_id;
    }
    // Posted after the new mode is stored, since the message has no payload and the thread reads
    // the member when it writes.
    post_config_message(ModConfigSetLatestGamemode{});
}

// Returns a copy, because a reference would be read after the lock is released.
std::string ModContext::get_latest_game_mode_id() const {
    std::lock_guard lock(mod_ops_mutex);
    return latest_game_mode_id;
}

// ---- The configuration-saving thread ----

struct ModContext::SavingThread {
    moodycamel::BlockingConcurrentQueue<ModConfigQueueVariant> queue;
    std::once_flag started;
    std::thread thread;
    // Process that started the thread; the destructor compares it with the current one to decide
    // between joining and detaching.
    pid_t owner = 0;
};

ModContext::ModContext() : ModContext(steady_mod_config_clock()) {}

ModContext::ModContext(std::shared_ptr<ModConfigClock> clock_) : clock(std::move(clock_)) {
    register_content_type(ModContentType{"mod_syms.bin", false, &ModContext::on_code_mod_enabled, nullptr, nullptr});
    rom_patch_content_type_id = register_content_type(ModContentType{"patch.bps", false, nullptr, nullptr, nullptr});
    register_container_type("kmp", {}, true);
    // Must exist before the first `post_config_message`, which uses it without a check.
    saving_thread = std::make_unique<SavingThread>();
}

ModContext::~ModContext() {
    // Not joinable means no message was ever posted, so there is no thread to end.
    if (!saving_thread->thread.joinable()) return;
    if (saving_thread->owner == ::getpid()) {
        saving_thread->queue.enqueue(ModConfigQueueEnd{});
        // The thread uses this object's members, so destruction has to wait until it has returned.
        saving_thread->thread.join();
    } else {
        // A forked child holds a copy of the context but not its thread.
        saving_thread->thread.detach();
    }
}

void ModContext::post_config_message(ModConfigQueueVariant message) {
    // The thread starts with the first message: until then it would have
    // nothing to write, and processes that fork early (the test harness)
    // keep no thread of ours across the fork.
    std::call_once(saving_thread->started, [this] {
        saving_thread->owner = ::getpid();
        saving_thread->thread = std::thread([this] { dirty_mod_configuration_thread_process(); });
    });
    saving_thread->queue.enqueue(std::move(message));
}

// Body of the saving thread. Each round blocks for a first message, gathers more until a quiet
// period passes, then copies the state under the locks and writes the files without them, so slow
// disk access does not hold up other users of the mutexes.
void ModContext::dirty_mod_configuration_thread_process() {
    auto& queue = saving_thread->queue;
    ModConfigQueueVariant message;
    // Puts the next message into `message` and tells whether one arrived; on a timeout it returns
    // false.
    const auto take = [&](std::optional<std::chrono::microseconds> limit) {
        if (!limit) {
            queue.wait_dequeue(message);
            return true;
        }
        return queue.wait_dequeue_timed(message, limit->count());
    };
    std::unordered_set<std::string> dirty_mods;

    while (true) {
        bool list_dirty = false;
        clock->wait_until(ModConfigClock::time_point::max(), take);
        // Each message restarts the quiet period. Messages at 0, 0.6 and 1.2 seconds lead to one
        // write at about 2.2 seconds, and a stream without a one-second gap keeps postponing it.
        while (true) {
            if (std::holds_alternative<ModConfigQueueEnd>(message)) return;
            if (auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&message)) {
                dirty_mods.insert(std::move(save_mod->mod_id));
            } else {
                list_dirty = true;
            }
            if (!clock->wait_until(clock->now() + save_quiet_period, take)) break;
        }

        if (!dirty_mods.empty()) {
            std::vector<std::pair<std::string, json>> to_write;
            {
                std::lock_guard ops_lock(mod_ops_mutex);
                for (const std::string& id : dirty_mods) {
                    const auto found = opened_mods_by_id.find(id);
                    if (found == opened_mods_by_id.end()) continue;
                    // Taken inside `mod_ops_mutex`; code that needs both must keep this order, or
                    // two threads could block each other.
                    std::lock_guard storage_lock(mod_config_storage_mutex);
                    to_write.emplace_back(id, opened_mods[found->second].config.get_json_config());
                }
            }
            for (auto& [id, config_json] : to_write) {
                // The file is named after the mod id, as the mod's own configuration names it.
                config::Config writer;
                writer.set_id(id);
                writer.save_config_json(std::move(config_json));
            }
            // The set outlives the round, unlike `list_dirty`, so it has to be emptied here.
            dirty_mods.clear();
        }

        if (list_dirty) {
            std::unordered_set<std::string> enabled;
            std::vector<std::string> order;
            std::string latest;
            std::filesystem::path path;
            {
                std::lock_guard lock(mod_ops_mutex);
                enabled = enabled_mods;
                order.reserve(opened_mods_order.size());
                // Stored as ids because indexes into `opened_mods` mean nothing to a later run,
                // which may open other mods.
                for (const std::size_t index : opened_mods_order) order.push_back(opened_mods[index].manifest.mod_id);
                latest = latest_game_mode_id;
                path = mods_config_path;
            }
            save_mods_config(path, latest, enabled, order);
        }
    }
}

}  // namespace runtime::mods

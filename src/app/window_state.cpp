/*
 * Keeps window geometry in one JSON object with an entry per window label. Loading checks each
 * value and gives nothing unless the size is usable; saving rereads the file, replaces one entry
 * and swaps the new file in by renaming.
 */
#include "app/window_state.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace vexa::app {
namespace {

// Gives an object in every case: a missing file, malformed text or another JSON type yields an
// empty one. Both callers look up labels in it without further checks.
nlohmann::json read_json(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return nlohmann::json::object();
    std::string text { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return nlohmann::json::object();
    return value;
}

std::optional<int> read_int(const nlohmann::json& entry, const char* key)
{
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer())
        return std::nullopt;
    const auto value = it->get<long long>();
    // Bounds the value so that the cast to int cannot overflow.
    if (value < -1'000'000 || value > 1'000'000)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::optional<WindowState> load_window_state(const std::filesystem::path& file, std::string_view label)
{
    const auto root = read_json(file);
    auto entry = root.find(std::string(label));
    if (entry == root.end() || !entry->is_object())
        return std::nullopt;
    const auto width = read_int(*entry, "width");
    const auto height = read_int(*entry, "height");
    if (!width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    WindowState state;
    state.width = *width;
    state.height = *height;
    state.x = read_int(*entry, "x");
    state.y = read_int(*entry, "y");
    // A position counts only as a pair: with x = 100 and no y, both are dropped and the size is
    // still used.
    if (!state.x || !state.y)
        state.x = state.y = std::nullopt;
    if (auto maximized = entry->find("maximized"); maximized != entry->end() && maximized->is_boolean())
        state.maximized = maximized->get<bool>();
    return state;
}

bool save_window_state(const std::filesystem::path& file, std::string_view label, const WindowState& state)
{
    // Calls for the same file must not overlap: they share the ".part" name, and the later one
    // could drop the other's entry.
    auto root = read_json(file);
    nlohmann::json entry
        = { { "width", state.width }, { "height", state.height }, { "maximized", state.maximized } };
    if (state.x && state.y) {
        entry["x"] = *state.x;
        entry["y"] = *state.y;
    }
    root[std::string(label)] = entry;

    std::error_code error;
    // The error is not examined here; if the folder is missing, the stream below fails to open and
    // the result is false.
    std::filesystem::create_directories(file.parent_path(), error);
    const auto temporary = std::filesystem::path(file.string() + ".part");
    {
        // The inner block closes the stream, flushing its buffer, before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << root.dump(2) << '\n';
        if (!out)
            return false;
    }
    std::filesystem::rename(temporary, file, error);
    return !error;
}

} // namespace vexa::app

#include "data/series_info.h"

#include <limits>
#include <set>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/json_form.h"
#include "util/json_depth.h"

namespace vexa::data {
namespace {

using data::optional_json;
using Json = nlohmann::ordered_json;

Json detail_json(const SeriesDetail& info)
{
    Json out = Json::object();
    out["name"] = info.name;
    out["cover"] = optional_json(info.cover);
    out["plot"] = optional_json(info.plot);
    out["cast"] = optional_json(info.cast);
    out["director"] = optional_json(info.director);
    out["genre"] = optional_json(info.genre);
    out["releaseDate"] = optional_json(info.release_date);
    out["rating"] = optional_json(info.rating);
    out["backdrop_path"] = info.backdrop_path;
    out["youtube_trailer"] = optional_json(info.youtube_trailer);
    out["episode_run_time"] = optional_json(info.episode_run_time);
    out["tmdb_id"] = optional_json(info.tmdb_id);
    return out;
}

Json episode_json(const Episode& episode)
{
    Json out = Json::object();
    out["id"] = episode.id;
    out["episode_num"] = episode.episode_num;
    out["title"] = episode.title;
    out["container_extension"] = episode.container_extension;
    out["season"] = episode.season;
    out["movie_image"] = optional_json(episode.movie_image);
    out["plot"] = optional_json(episode.plot);
    out["direct_source"] = optional_json(episode.direct_source);
    out["duration"] = optional_json(episode.duration);
    return out;
}

using Plain = nlohmann::json;

// A stored text parsed with a check that no object names a key twice (the parser alone would
// keep the last), within the nesting bound of outside JSON.
std::optional<Plain> parse_without_duplicate_keys(std::string_view text)
{
    if (!util::json_depth_within(text))
        return std::nullopt;
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    const Plain::parser_callback_t check = [&](int, Plain::parse_event_t event, Plain& parsed) {
        switch (event) {
        case Plain::parse_event_t::object_start:
            keys.emplace_back();
            break;
        case Plain::parse_event_t::key:
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
            break;
        case Plain::parse_event_t::object_end:
            if (!keys.empty())
                keys.pop_back();
            break;
        default:
            break;
        }
        return true;
    };
    try {
        Plain value = Plain::parse(text, check, /*allow_exceptions=*/false);
        if (value.is_discarded() || duplicate)
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The record's fields by key from an object, or by position from an array of exactly them;
// a missing key gives null.
std::optional<std::vector<const Plain*>> record_fields(
    const Plain& value, std::span<const std::string_view> keys)
{
    std::vector<const Plain*> fields(keys.size(), nullptr);
    if (value.is_object()) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto it = value.find(keys[i]);
            if (it != value.end())
                fields[i] = &*it;
        }
        return fields;
    }
    if (value.is_array() && value.size() == keys.size()) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            fields[i] = &value[i];
        return fields;
    }
    return std::nullopt;
}

bool read_text(const Plain* field, std::string& out)
{
    if (field == nullptr)
        return true;
    if (!field->is_string())
        return false;
    out = field->get<std::string>();
    return true;
}

bool read_optional_text(const Plain* field, std::optional<std::string>& out)
{
    if (field == nullptr || field->is_null())
        return true;
    if (!field->is_string())
        return false;
    out = field->get<std::string>();
    return true;
}

bool read_integer(const Plain* field, std::int64_t& out)
{
    if (field == nullptr)
        return true;
    if (field->is_number_unsigned()) {
        if (field->get<std::uint64_t>()
            > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(field->get<std::uint64_t>());
        return true;
    }
    if (!field->is_number_integer())
        return false;
    out = field->get<std::int64_t>();
    return true;
}

constexpr std::string_view DETAIL_KEYS[] = { "name", "cover", "plot", "cast", "director", "genre",
    "releaseDate", "rating", "backdrop_path", "youtube_trailer", "episode_run_time", "tmdb_id" };
constexpr std::string_view EPISODE_KEYS[] = { "id", "episode_num", "title", "container_extension", "season",
    "movie_image", "plot", "direct_source", "duration" };
constexpr std::string_view TOP_KEYS[] = { "info", "episodes" };

std::optional<SeriesDetail> read_detail(const Plain& value)
{
    const auto f = record_fields(value, DETAIL_KEYS);
    if (!f)
        return std::nullopt;
    SeriesDetail d;
    std::optional<std::string>* texts[] = { nullptr, &d.cover, &d.plot, &d.cast, &d.director, &d.genre,
        &d.release_date, &d.rating, nullptr, &d.youtube_trailer, &d.episode_run_time, &d.tmdb_id };
    if (!read_text((*f)[0], d.name))
        return std::nullopt;
    for (std::size_t i = 1; i < std::size(texts); ++i)
        if (texts[i] != nullptr && !read_optional_text((*f)[i], *texts[i]))
            return std::nullopt;
    if (const Plain* backdrops = (*f)[8]) {
        if (!backdrops->is_array())
            return std::nullopt;
        for (const Plain& backdrop : *backdrops) {
            if (!backdrop.is_string())
                return std::nullopt;
            d.backdrop_path.push_back(backdrop.get<std::string>());
        }
    }
    return d;
}

std::optional<Episode> read_episode(const Plain& value)
{
    const auto f = record_fields(value, EPISODE_KEYS);
    if (!f || (*f)[0] == nullptr)
        return std::nullopt;
    Episode e;
    if (!read_text((*f)[0], e.id) || !read_integer((*f)[1], e.episode_num) || !read_text((*f)[2], e.title)
        || !read_text((*f)[3], e.container_extension) || !read_integer((*f)[4], e.season)
        || !read_optional_text((*f)[5], e.movie_image) || !read_optional_text((*f)[6], e.plot)
        || !read_optional_text((*f)[7], e.direct_source) || !read_optional_text((*f)[8], e.duration))
        return std::nullopt;
    return e;
}

} // namespace

std::optional<SeriesInfo> read_series_info(std::string_view text)
{
    const std::optional<Plain> value = parse_without_duplicate_keys(text);
    if (!value)
        return std::nullopt;
    const auto top = record_fields(*value, TOP_KEYS);
    if (!top || (*top)[0] == nullptr || (*top)[1] == nullptr)
        return std::nullopt;
    SeriesInfo series;
    auto detail = read_detail(*(*top)[0]);
    if (!detail)
        return std::nullopt;
    series.info = std::move(*detail);
    const Plain& seasons = *(*top)[1];
    if (!seasons.is_object())
        return std::nullopt;
    for (const auto& [key, list] : seasons.items()) {
        if (!list.is_array())
            return std::nullopt;
        std::vector<Episode> episodes;
        for (const Plain& element : list) {
            auto episode = read_episode(element);
            if (!episode)
                return std::nullopt;
            episodes.push_back(std::move(*episode));
        }
        series.episodes[key] = std::move(episodes);
    }
    return series;
}

std::string write_series_info(const SeriesInfo& series)
{
    Json seasons = Json::object();
    for (const auto& [key, episodes] : series.episodes) {
        Json list = Json::array();
        for (const auto& episode : episodes)
            list.push_back(episode_json(episode));
        seasons[key] = std::move(list);
    }
    Json out = Json::object();
    out["info"] = detail_json(series.info);
    out["episodes"] = std::move(seasons);
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace vexa::data

/*
 * Orders subtitle hits by their fit to the video that plays. Each hit becomes ten integers
 * compared from the first on, so a later one only decides between hits equal in all before it. The
 * fits of frame rate and height share one element: two different frame rate scores lie at least
 * 2000 apart and the height scores span 2000, so height can even out a step of frame rate but not
 * reverse it. Unknown values score 0, between a fit and a misfit.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "subtitles/subtitle_search.h"

namespace vexa::subtitles {
namespace {

constexpr std::size_t MAX_HITS = 30;

// Checked in this order: a release naming two heights counts as the first of the list.
constexpr std::pair<std::string_view, std::int64_t> HEIGHT_LABELS[] = {
    { "2160p", 2160 },
    { "1440p", 1440 },
    { "1080p", 1080 },
    { "720p", 720 },
    { "576p", 576 },
    { "540p", 540 },
    { "480p", 480 },
};

std::int64_t frame_rate_score(const std::optional<double>& wanted, const std::optional<double>& offered)
{
    // The negated comparisons are also true for NaN, so it scores 0 like a missing rate.
    if (!wanted || !offered || !(*wanted >= 5.0) || !(*offered >= 5.0))
        return 0;
    const double difference = std::abs(*wanted - *offered);
    // 23.976 against 24 differs by 0.024 and scores 10000; 24 against 25 differs by 1 and scores
    // 2000.
    if (difference <= 0.15)
        return 10000;
    if (difference <= 0.6)
        return 7500;
    if (difference <= 1.1)
        return 2000;
    return -10000;
}

std::string lower_unicode(const std::string& text)
{
    auto wide
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

std::int64_t resolution_score(
    const std::optional<std::uint32_t>& wanted, const std::optional<std::string>& release)
{
    if (!wanted || *wanted == 0 || !release)
        return 0;
    const std::string lower = lower_unicode(*release);
    for (const auto& [label, height] : HEIGHT_LABELS) {
        if (lower.find(label) == std::string::npos)
            continue;
        const std::int64_t difference = std::abs(height - static_cast<std::int64_t>(*wanted));
        if (difference == 0)
            return 1000;
        // Only the first label found counts: for a video 800 high, "720p" is 80 off and gives 500,
        // "1080p" is 280 off and gives -1000.
        return difference <= 120 ? 500 : -1000;
    }
    return 0;
}

std::int64_t rating_component(const std::optional<double>& rating)
{
    if (!rating || std::isnan(*rating))
        return 0;
    const double scaled = std::trunc(*rating * 100.0);
    // Casting a double outside the int64 range is undefined, so both ends are clamped first.
    if (scaled >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (scaled <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(scaled);
}

} // namespace

RankKey subtitle_rank_key(const SubtitleHit& hit, const SearchItem& item)
{
    const bool same_episode = item.episode_search && hit.season == item.season && hit.episode == item.episode;
    const bool right_kind
        = item.episode_search ? hit.kind == HitKind::Episode && same_episode : hit.kind == HitKind::Movie;
    // item.year is tested as well, since two absent years would compare equal.
    const bool right_year = !item.episode_search && right_kind && item.year && hit.year == item.year;
    return RankKey {
        right_kind ? 1 : 0,
        right_year ? 1 : 0,
        hit.matched_by == "moviehash" ? 1 : 0,
        same_episode ? 1 : 0,
        frame_rate_score(item.fps, hit.fps) + resolution_score(item.height, hit.release),
        hit.points,
        hit.trusted ? 1 : 0,
        hit.machine_translated ? 0 : 1,
        rating_component(hit.rating),
        hit.new_downloads,
    };
}

void rank_subtitle_hits(std::vector<SubtitleHit>& hits, const SearchItem& item)
{
    std::vector<std::pair<RankKey, SubtitleHit>> keyed;
    keyed.reserve(hits.size());
    // std::move is only a cast here, so the key is read from the hit before emplace_back moves it
    // away.
    for (auto& hit : hits)
        keyed.emplace_back(subtitle_rank_key(hit, item), std::move(hit));
    std::stable_sort(
        keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    hits.clear();
    for (std::size_t i = 0; i < keyed.size() && i < MAX_HITS; ++i)
        hits.push_back(std::move(keyed[i].second));
}

} // namespace vexa::subtitles

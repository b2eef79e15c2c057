#include "fakes/m3u_library.h"

#include <fstream>
#include <stdexcept>
#include <string_view>

#include "data/connection.h"
#include "data/statement.h"
#include "data/transaction.h"

namespace vexa::test {
namespace {

std::optional<std::string> attribute(std::string_view line, std::string_view key)
{
    const std::string needle = " " + std::string(key) + "=\"";
    auto at = line.find(needle);
    if (at == std::string_view::npos)
        return std::nullopt;
    at += needle.size();
    auto end = line.find('"', at);
    if (end == std::string_view::npos || end == at)
        return std::nullopt;
    return std::string(line.substr(at, end - at));
}

// The title follows the first comma after the last quoted attribute.
std::string title(std::string_view line)
{
    auto last_quote = line.rfind('"');
    auto comma = line.find(',', last_quote == std::string_view::npos ? 0 : last_quote);
    return comma == std::string_view::npos ? std::string() : std::string(line.substr(comma + 1));
}

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

} // namespace

std::vector<M3uEntry> read_m3u_entries(const std::filesystem::path& path)
{
    std::ifstream in(path);
    check(in.good(), "cannot open the playlist");
    std::vector<M3uEntry> entries;
    std::optional<M3uEntry> pending;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with("#EXTINF")) {
            pending = M3uEntry { title(line), {}, attribute(line, "group-title"), attribute(line, "tvg-id"),
                attribute(line, "tvg-logo") };
        } else if (pending && !line.empty() && !line.starts_with('#')) {
            pending->url = line;
            entries.push_back(std::move(*pending));
            pending.reset();
        }
    }
    return entries;
}

std::int64_t insert_channels(
    data::Connection& writer, std::int64_t playlist_id, const std::vector<M3uEntry>& entries, int copies)
{
    auto transaction = data::Transaction::begin(writer);
    check(transaction.has_value(), "begin");
    auto stmt = data::Statement::prepare(writer,
        "INSERT INTO channels (playlist_id, name, stream_url, group_name, tvg_id, logo_url, sort_order) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    check(stmt.has_value(), "prepare");
    std::int64_t order = 0;
    for (int copy = 0; copy < copies; ++copy) {
        for (const auto& entry : entries) {
            stmt->reset();
            const bool bound = stmt->bind(1, playlist_id) && stmt->bind(2, entry.name)
                && stmt->bind(3, entry.url) && stmt->bind(4, entry.group) && stmt->bind(5, entry.tvg_id)
                && stmt->bind(6, entry.logo) && stmt->bind(7, order);
            check(bound && stmt->execute().has_value(), "insert");
            ++order;
        }
    }
    check(transaction->commit().has_value(), "commit");
    return order;
}

} // namespace vexa::test

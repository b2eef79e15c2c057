/*
 * Turns the XML events of an XMLTV guide into programme rows for the playlist's channels.
 * parse_xmltv pulls the events and feeds them to XmltvDocument, which remembers the open element
 * and collects its attributes and texts. A finished channel goes to the matcher; a programme is
 * matched at its start tag and becomes one row per target at its end tag. Rows gather in a batch
 * that flush_programmes writes when it is full, and finish() writes the rest. A store failure is
 * reported through the context, not through the result.
 */
#include "guide/xmltv_reader.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "data/writer.h"
#include "guide/xml_pull_reader.h"
#include "guide/xmltv_text.h"
#include "util/white_space.h"

namespace vexa::guide {
namespace {

// Which field of the open programme the next text belongs to.
enum class Focus { None, Title, Description, Category };

class XmltvDocument {
public:
    // The matcher's callback holds a reference to `context`, which must therefore outlive this
    // object. Without a writer nothing is backfilled.
    XmltvDocument(std::span<const GuideChannelKey> keys, GuideRunContext& context)
        : m_context(context)
        , m_matcher(keys, [&context](std::int64_t channel_id, const std::string& tvg_id) {
            if (context.writer)
                backfill_tvg_id(*context.writer, channel_id, tvg_id);
        })
    {
        m_batch.reserve(PROGRAMME_BATCH_ROWS);
    }

    // False when the store failed and reading must stop.
    bool on_start(const XmlPullReader& xml)
    {
        const std::string_view name = xml.name();
        if (name == "programme") {
            start_programme(xml);
        } else if (name == "channel") {
            // A channel element inside an open programme is ignored, and its end tag then finds
            // m_in_channel false and does nothing.
            if (!m_in_programme) {
                m_channel_id = xml.attribute("id");
                m_display_names.clear();
                ++m_stats.xmltv_channels;
                m_in_channel = true;
                m_in_programme = false;
            }
        } else if (name == "display-name") {
            // The focus is set only for a programme that has targets, so the texts of unmatched
            // programmes are not copied.
            if (m_in_channel)
                m_in_display_name = true;
        } else if (m_in_programme && !m_targets.empty()) {
            if (name == "title")
                m_focus = Focus::Title;
            else if (name == "desc")
                m_focus = Focus::Description;
            else if (name == "category")
                m_focus = Focus::Category;
        }
        return true;
    }

    // False when the batch completed by this end tag could not be stored; the caller must then
    // stop reading.
    bool on_end(std::string_view name)
    {
        if (name == "programme") {
            // complete_programme needs at least one target, because it subtracts one from their
            // number.
            if (!m_targets.empty())
                return complete_programme();
            m_in_programme = false;
            m_focus = Focus::None;
        } else if (name == "display-name") {
            m_in_display_name = false;
        } else if (name == "channel") {
            if (m_in_channel) {
                m_in_channel = false;
                m_stats.backfilled += m_matcher.channel(m_channel_id, m_display_names);
            }
        } else if (name == "title" || name == "desc" || name == "category") {
            m_focus = Focus::None;
        }
        return true;
    }

    void on_text(std::string_view text, bool cdata)
    {
        if (m_in_display_name && !cdata)
            m_display_names.emplace_back(text);
        if (!m_in_programme || m_focus == Focus::None)
            return;
        std::string& field = m_focus == Focus::Title ? m_title
            : m_focus == Focus::Description          ? m_description
                                                     : m_category;
        // The first text that is not blank wins: a second title, perhaps in another language, or a
        // text continued after a comment is ignored.
        if (field.empty())
            field = util::trim_white_space(text);
    }

    // The remainder; the store's answer is in the context.
    void finish()
    {
        if (!m_batch.empty())
            (void)flush_programmes(m_context, std::move(m_batch));
        m_batch.clear();
    }

    const XmltvStats& stats() const { return m_stats; }

private:
    // Copies the attributes at once, since the reader's view of them ends with the next event. The
    // times stay as text until the end tag, so an unmatched programme costs no time parsing.
    void start_programme(const XmlPullReader& xml)
    {
        const std::string channel = xml.attribute("channel");
        m_start = xml.attribute("start");
        m_stop = xml.attribute("stop");
        m_title.clear();
        m_description.clear();
        m_category.clear();
        m_targets = m_matcher.programme(channel);
        if (m_targets.empty())
            ++m_stats.skipped;
        m_in_programme = true;
    }

    // Makes the rows of the open programme and flushes a full batch. True also when the programme
    // was dropped; false only after a failed flush.
    bool complete_programme()
    {
        m_in_programme = false;
        m_focus = Focus::None;
        const auto start = parse_xmltv_time(m_start);
        const auto stop = parse_xmltv_time(m_stop);
        // A programme with an unreadable time, or one that does not end after it starts, is
        // dropped and counted neither as kept nor as skipped.
        if (!start || !stop || *stop <= *start) {
            m_targets.clear();
            return true;
        }
        std::string title = maybe_decode_base64(std::move(m_title));
        std::optional<std::string> description;
        if (!m_description.empty())
            description = maybe_decode_base64(std::move(m_description));
        std::optional<std::string> category;
        if (!m_category.empty())
            category = std::move(m_category);
        // One programme's rows are never split over two batches, so a batch may pass
        // PROGRAMME_BATCH_ROWS by the number of targets less one.
        for (const auto& target : m_targets)
            m_batch.push_back(ProgrammeRow { target, title, description, *start, *stop, category });
        // Counts the rows beyond the first: three targets add 2 to aliased and 1 to kept.
        m_stats.aliased += m_targets.size() - 1;
        ++m_stats.kept;
        m_targets.clear();
        if (m_batch.size() < PROGRAMME_BATCH_ROWS)
            return true;
        std::vector<ProgrammeRow> full = std::move(m_batch);
        // A moved-from vector has no specified content, so a new one takes its place before the
        // next programme arrives.
        m_batch = std::vector<ProgrammeRow>();
        m_batch.reserve(PROGRAMME_BATCH_ROWS);
        return flush_programmes(m_context, std::move(full));
    }

    GuideRunContext& m_context;
    GuideMatcher m_matcher;
    XmltvStats m_stats;
    std::vector<ProgrammeRow> m_batch;

    bool m_in_channel = false;
    std::string m_channel_id;
    std::vector<std::string> m_display_names;
    bool m_in_display_name = false;

    bool m_in_programme = false;
    // Raw attribute text, parsed in complete_programme.
    std::string m_start;
    std::string m_stop;
    std::string m_title;
    std::string m_description;
    std::string m_category;
    Focus m_focus = Focus::None;
    // The tvg ids the open programme is stored under; empty when no playlist channel matches.
    std::vector<std::string> m_targets;
};

} // namespace

Result<XmltvStats, std::string> parse_xmltv(
    ByteSource& source, std::span<const GuideChannelKey> keys, GuideRunContext& context)
{
    // The pull reader keeps a reference to this stream, so it is declared first and destroyed
    // last.
    DocumentStream document(source);
    XmlPullReader xml(document);
    XmltvDocument reader(keys, context);
    while (true) {
        auto event = xml.next();
        if (!event)
            return std::unexpected(
                fmt::format("XML error at byte {}: {}", event.error().offset, event.error().message));
        switch (*event) {
        case XmlEventKind::Start:
            reader.on_start(xml);
            break;
        case XmlEventKind::End:
            // The statistics are answered as a success even though the store failed; the caller
            // has to look at context.error to tell.
            if (!reader.on_end(xml.name()))
                return reader.stats();
            break;
        case XmlEventKind::Text:
            reader.on_text(xml.text(), false);
            break;
        case XmlEventKind::CData:
            reader.on_text(xml.text(), true);
            break;
        case XmlEventKind::EndOfDocument:
            reader.finish();
            return reader.stats();
        }
        // Tested after the event has been handled, so a document whose end was reached still
        // counts as read. A stop returns without finish(), and rows still in the batch are not
        // written.
        if (context.stop.stop_requested())
            return std::unexpected(std::string("Cancelled"));
    }
}

} // namespace vexa::guide

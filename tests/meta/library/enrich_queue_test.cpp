/*
 * Checks the enrichment queue from the call that adds ids to the events that report finished jobs.
 * Queues made with no workers keep their jobs, so those tests can read the lanes after each call;
 * the others let real threads work against the fake services and wait for events. FakeClock stands
 * in for time, so pauses are recorded and move the clock without real waiting. Workers, the fake
 * servers and the test share state across threads: FakeClock has its own mutex, and m_sent_mutex
 * guards both the events and the TMDB origin.
 */
#include <algorithm>
#include <condition_variable>
#include <thread>

#include <dirent.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/event_sink.h"
#include "fakes/command_library.h"
#include "meta/library/enrich_queue.h"
#include "meta/library/item_meta_store.h"
#include "meta/library/stored_match.h"
#include "meta/meta_fakes.h"
#include "util/unix_time.h"

namespace vexa::meta {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Jobs = std::vector<EnrichJob>;

// The longest real time that a wait may take before it counts as failed. Waits end as soon as
// their condition holds, so a passing test does not spend it.
constexpr auto CEILING = 60s;
// The base configuration of the tests, without a key of its own. Calls with another key, language
// or source are measured against it.
const MetaConfig TMDB { .tmdb = true, .language = "en" };

EnrichJob movie_job(std::int64_t id)
{
    return { MetaKind::Movie, id };
}

// A monotonic clock that moves only when a worker pauses on it. Pauses of the retry length
// can be held, so that a test sees a worker in its retry pause for as long as it likes.
class FakeClock {
public:
    // Called from worker threads and from a fake server's handler as well as from the test, hence
    // the lock.
    std::chrono::steady_clock::time_point now()
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    // Stands in for the queue's sleep. It records the length, then moves the shared clock by it,
    // so two workers that each pause 120 ms move the time by 240 ms. The result is true when the
    // worker has been asked to stop.
    bool pause(std::stop_token stop, std::chrono::milliseconds duration)
    {
        std::unique_lock lock(m_mutex);
        m_pauses.push_back(duration);
        // Has to come before the wait below: wait_for_pauses() must learn of a retry pause while
        // the worker is still held in it.
        m_changed.notify_all();
        // The wait also ends on a stop request, so a queue can shut down while one of its workers
        // is held here.
        if (duration == RETRY)
            m_changed.wait(lock, stop, [this] { return !m_hold_retries; });
        m_now += duration;
        return stop.stop_requested();
    }
    // Letting go needs the notification, or a worker already held would not look at the flag
    // again.
    void hold_retries(bool hold)
    {
        std::lock_guard lock(m_mutex);
        m_hold_retries = hold;
        m_changed.notify_all();
    }
    std::vector<std::chrono::milliseconds> pauses()
    {
        std::lock_guard lock(m_mutex);
        return m_pauses;
    }
    // Counts the pauses since the clock was made, not since the call, and returns false if the
    // ceiling passes first.
    bool wait_for_pauses(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, CEILING, [&] { return m_pauses.size() >= count; });
    }

    // Has to equal the queue's own pause after a network failure, since pause() recognises a retry
    // by its length alone.
    static constexpr std::chrono::milliseconds RETRY { 5000 };

private:
    std::mutex m_mutex;
    // The _any variant is needed because its wait accepts a stop token; a plain condition_variable
    // has no such overload.
    std::condition_variable_any m_changed;
    // Starts an hour in, so that it differs from a default-constructed time point.
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::time_point {} + 1h;
    std::vector<std::chrono::milliseconds> m_pauses;
    bool m_hold_retries = false;
};

struct SentEvent {
    std::string name;
    json payload;
};

class EnrichQueueTest : public ::testing::Test {
protected:
    EnrichQueueTest()
    {
        // The listener runs on the worker's thread. It copies the name, which is just a view, and
        // turns the payload into plain json, so that tests can compare it without regard to key
        // order.
        m_events->add_listener([this](std::string_view name, const OrderedJson& payload) {
            std::lock_guard lock(m_sent_mutex);
            m_sent.push_back({ std::string(name), json::parse(payload.dump()) });
            m_sent_changed.notify_all();
        });
        m_lib.exec("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U')");
    }

    // The callbacks capture the fixture, so a queue with workers has to end before the fixture
    // does. Tests keep such queues in a local variable for that reason.
    std::unique_ptr<EnrichQueue> make_queue(std::size_t workers)
    {
        EnrichSetup setup;
        // The library owns its state, so this pointer gets a deleter that does nothing. With the
        // default one, the state would be destroyed twice.
        setup.st = std::shared_ptr<data::AppState>(&m_lib.app_state(), [](data::AppState*) {});
        setup.events = m_events;
        // The services are built anew from the current origin at each call, which lets
        // point_tmdb_at() redirect a queue that is already running.
        setup.services = [this] {
            std::lock_guard lock(m_sent_mutex);
            return testing::services_for(m_tmdb_origin, m_cinemeta.origin(), m_waits);
        };
        setup.timing.now = [this] { return m_clock.now(); };
        setup.timing.pause
            = [this](std::stop_token stop, std::chrono::milliseconds d) { return m_clock.pause(stop, d); };
        // With 0 nothing is ever taken from the lanes, and they change through calls alone.
        setup.workers = workers;
        return std::make_unique<EnrichQueue>(std::move(setup));
    }

    // A movie that its stored match sends straight to the recorded TMDB answer.
    void matched_movie(std::int64_t id)
    {
        m_lib.exec(fmt::format("INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) "
                               "VALUES ({}, 1, 's{}', 'Film {}', 'u')",
            id, id, id));
        // Each movie made here gets the same TMDB id. Once one job has its answer, the others find
        // it in the cache, so several jobs can mean a single request.
        store_match_ids(m_lib.app_state(), MetaKind::Movie, id, MatchIds { .tmdb = 47964 });
    }
    // Takes the lock under which the services callback reads the origin, because a worker may be
    // asking for it at the same moment.
    void point_tmdb_at(std::string origin)
    {
        std::lock_guard lock(m_sent_mutex);
        m_tmdb_origin = std::move(origin);
    }

    // Returns a copy of the events since the start of the test, which may be more than `count`. A
    // timeout fails the test but does not end it, so callers that need an exact number check the
    // size as well.
    std::vector<SentEvent> wait_for_events(std::size_t count)
    {
        std::unique_lock lock(m_sent_mutex);
        EXPECT_TRUE(m_sent_changed.wait_for(lock, CEILING, [&] { return m_sent.size() >= count; }))
            << "only " << m_sent.size() << " events";
        return m_sent;
    }
    // Does not wait, which suits a check that nothing has been sent so far.
    std::vector<SentEvent> sent()
    {
        std::lock_guard lock(m_sent_mutex);
        return m_sent;
    }

    test::CommandLibrary m_lib;
    test::FakeTmdb m_tmdb;
    test::FakeCinemeta m_cinemeta;
    std::shared_ptr<testing::RecordedWaits> m_waits = std::make_shared<testing::RecordedWaits>();
    std::shared_ptr<commands::EventSink> m_events = std::make_shared<commands::EventSink>();
    FakeClock m_clock;

    std::mutex m_sent_mutex;
    std::condition_variable m_sent_changed;
    std::vector<SentEvent> m_sent;
    // Starts at the working fake, so it has to be declared after m_tmdb.
    std::string m_tmdb_origin = m_tmdb.origin();
};

// Without workers nothing is taken, so the lanes show exactly what each call did.
TEST_F(EnrichQueueTest, VisibleIdsGoFirstInThePagesOrder)
{
    auto queue = make_queue(0);
    const std::int64_t first[] = { 1, 2, 3 };
    EXPECT_EQ(queue->enqueue(TMDB, MetaKind::Movie, first, true, false), 3u);
    EXPECT_EQ(queue->snapshot().priority, (Jobs { movie_job(1), movie_job(2), movie_job(3) }));
    const std::int64_t second[] = { 3, 4 };
    // The result is the number of jobs pending, not of those added: 3 were waiting and only 4 is
    // new. Job 3 leaves its old place and goes to the front with it.
    EXPECT_EQ(queue->enqueue(TMDB, MetaKind::Movie, second, true, false), 4u);
    EXPECT_EQ(queue->snapshot().priority, (Jobs { movie_job(3), movie_job(4), movie_job(1), movie_job(2) }));
    EXPECT_EQ(queue->snapshot().pending, 4u);
}

TEST_F(EnrichQueueTest, BackgroundIdsAreQueuedOnceAndMoveUpWhenShown)
{
    auto queue = make_queue(0);
    const std::int64_t ids[] = { 1, 2, 3 };
    EXPECT_EQ(queue->enqueue(TMDB, MetaKind::Movie, ids, false, false), 3u);
    // A repeated background call neither adds a job nor changes the order.
    EXPECT_EQ(queue->enqueue(TMDB, MetaKind::Movie, ids, false, false), 3u);
    EXPECT_EQ(queue->snapshot().back, (Jobs { movie_job(1), movie_job(2), movie_job(3) }));

    // Shown now: to the front of the priority lane, and out of the back lane.
    const std::int64_t shown[] = { 2 };
    EXPECT_EQ(queue->enqueue(TMDB, MetaKind::Movie, shown, true, false), 3u);
    auto lanes = queue->snapshot();
    EXPECT_EQ(lanes.priority, (Jobs { movie_job(2) }));
    EXPECT_EQ(lanes.back, (Jobs { movie_job(1), movie_job(3) }));
    EXPECT_EQ(lanes.pending, 3u);

    // The same id of the other kind is another job.
    EXPECT_EQ(queue->enqueue(TMDB, MetaKind::Series, shown, false, false), 4u);
}

TEST_F(EnrichQueueTest, ReplaceDropsOnlyTheWaitingBackgroundJobs)
{
    auto queue = make_queue(0);
    const std::int64_t background[] = { 1, 2, 3 };
    const std::int64_t shown[] = { 9 };
    (void)queue->enqueue(TMDB, MetaKind::Movie, background, false, false);
    (void)queue->enqueue(TMDB, MetaKind::Movie, shown, true, false);
    const std::int64_t next[] = { 9, 3, 5 };
    // The back lane is emptied first, which leaves job 9 alone. Of the new ids, 9 is already in
    // the priority lane and is not queued again, while 3 and 5 go to the back, so 3 are pending.
    EXPECT_EQ(queue->enqueue(TMDB, MetaKind::Movie, next, false, true), 3u);
    auto lanes = queue->snapshot();
    EXPECT_EQ(lanes.priority, (Jobs { movie_job(9) }));
    EXPECT_EQ(lanes.back, (Jobs { movie_job(3), movie_job(5) }));
    EXPECT_EQ(lanes.pending, 3u);
}

TEST_F(EnrichQueueTest, AnotherSourceKeyOrLanguageEmptiesTheLanes)
{
    struct Case {
        std::string_view what;
        MetaConfig config;
        bool emptied;
    };
    // Jobs are dropped when the source, the key or the language changes. With TMDB on, the
    // Cinemeta flag does not change the source, so the second case keeps its jobs.
    const Case cases[] = {
        { "same", TMDB, false },
        { "cinemeta flag beside tmdb", { .tmdb = true, .cinemeta = true, .language = "en" }, false },
        { "language", { .tmdb = true, .language = "fr" }, true },
        { "own key", { .tmdb = true, .tmdb_key = "k", .language = "en" }, true },
        { "empty key is a key", { .tmdb = true, .tmdb_key = "", .language = "en" }, true },
        { "source", { .cinemeta = true, .language = "en" }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto queue = make_queue(0);
        const std::int64_t ids[] = { 1, 2 };
        (void)queue->enqueue(TMDB, MetaKind::Movie, ids, true, false);
        (void)queue->enqueue(TMDB, MetaKind::Series, ids, false, false);
        // An array cannot have zero elements, so an empty span is taken from an array of one.
        // Adding no ids makes the result the number that survived: 2 movies and 2 series, or none.
        const std::int64_t none[] = { 0 };
        EXPECT_EQ(
            queue->enqueue(c.config, MetaKind::Movie, std::span(none, 0), false, false), c.emptied ? 0u : 4u);
        EXPECT_EQ(queue->snapshot().pending, c.emptied ? 0u : 4u);
        EXPECT_EQ(queue->snapshot().config->language, c.config.language);
    }
}

TEST_F(EnrichQueueTest, StaleRowsAreFoundAfterThirtyDaysNotFoundAfterSevenAcrossChunks)
{
    constexpr std::int64_t NOW = 10'000'000'000;
    constexpr std::int64_t DAY = 86'400'000;
    // `stale` is the expected outcome: whether the id has to be fetched again.
    struct Case {
        std::int64_t id;
        bool found;
        std::int64_t age_ms;
        bool stale;
    };
    // Ids on both sides of the chunk borders (500, 1000) of a 1,200-id request.
    const Case cases[] = {
        { 1, true, 30 * DAY, false },
        { 500, true, 30 * DAY + 1, true },
        { 501, false, 7 * DAY, false },
        { 1000, false, 7 * DAY + 1, true },
        { 1001, true, -5 * DAY, false }, // written "in the future"
        { 1200, true, 0, false },
    };
    for (const auto& c : cases)
        m_lib.exec(fmt::format("INSERT INTO meta_items(kind, local_id, source, found, fetched_at) "
                               "VALUES('movie', {}, 'tmdb', {}, {})",
            c.id, c.found ? 1 : 0, NOW - c.age_ms));
    // The same id under the other source or kind does not count.
    m_lib.exec(fmt::format("INSERT INTO meta_items(kind, local_id, source, found, fetched_at) VALUES "
                           "('movie', 2, 'cinemeta', 1, {0}), ('series', 3, 'tmdb', 1, {0})",
        NOW));

    std::vector<std::int64_t> ids;
    for (std::int64_t id = 1; id <= 1200; ++id)
        ids.push_back(id);
    auto read = data::open_read_connection(m_lib.app_state());
    const auto stale = stale_enrich_ids(*read, MetaKind::Movie, TMDB_SOURCE, ids, NOW);
    std::set<std::int64_t> fresh;
    for (const auto& c : cases)
        if (!c.stale)
            fresh.insert(c.id);
    // An id without a fitting row is stale as well. Only 1, 501, 1001 and 1200 are fresh, so 1,196
    // of the 1,200 ids are expected, in the order of the request.
    std::vector<std::int64_t> expected;
    for (const auto id : ids)
        if (!fresh.contains(id))
            expected.push_back(id);
    EXPECT_EQ(stale, expected);

    // Repeats stay, in order.
    const std::int64_t repeated[] = { 7, 1, 7 };
    // Id 1 has a fresh row from the cases above and drops out, while 7 has none and stays both
    // times.
    EXPECT_EQ(stale_enrich_ids(*read, MetaKind::Movie, TMDB_SOURCE, repeated, NOW),
        (std::vector<std::int64_t> { 7, 7 }));
}

TEST_F(EnrichQueueTest, NoServiceNoQueueButAnEmptyCallStillStartsIt)
{
    auto queue = make_queue(ENRICH_WORKERS);
    // A long list, to show that without a source the ids do not matter: the result is 0, no worker
    // starts and no configuration is kept.
    std::vector<std::int64_t> many(2000, 1);
    auto off = meta_enrich_blocking(
        *queue, m_lib.app_state(), MetaConfig { .language = "en" }, MetaKind::Movie, many, true, false);
    ASSERT_TRUE(off);
    EXPECT_EQ(*off, 0u);
    EXPECT_EQ(queue->worker_count(), 0u);
    EXPECT_FALSE(queue->snapshot().config);

    auto empty = meta_enrich_blocking(*queue, m_lib.app_state(), TMDB, MetaKind::Movie, {}, false, true);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, 0u);
    // Making the queue started no thread; the first call with a usable source did, although it
    // brought no ids.
    EXPECT_EQ(queue->worker_count(), ENRICH_WORKERS);
    EXPECT_TRUE(queue->snapshot().config);
}

TEST_F(EnrichQueueTest, AShownPageArrivesItemByItemWithPendingCountingDown)
{
    for (std::int64_t id : { 1, 2, 3 })
        matched_movie(id);
    // A single worker makes the order of the events certain, so they can be compared one by one.
    auto queue = make_queue(1);
    // 99 has no row: it fails on its own and is reported with no items.
    const std::int64_t page[] = { 1, 2, 99, 3 };
    auto queued = meta_enrich_blocking(*queue, m_lib.app_state(), TMDB, MetaKind::Movie, page, true, false);
    ASSERT_TRUE(queued) << queued.error().message;
    EXPECT_EQ(*queued, 4u);

    const auto events = wait_for_events(4);
    struct Expected {
        std::optional<std::int64_t> item;
        std::size_t pending;
    };
    // The pending count is taken after the job has left the queue: 4 were queued, so the first
    // event says 3 and the last 0. Job 99 counts down like the others.
    const Expected expected[] = { { 1, 3 }, { 2, 2 }, { std::nullopt, 1 }, { 3, 0 } };
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].name, "meta://items");
        EXPECT_EQ(events[i].payload["pending"], expected[i].pending);
        const auto& items = events[i].payload["items"];
        ASSERT_EQ(items.size(), expected[i].item ? 1u : 0u);
        if (expected[i].item) {
            EXPECT_EQ(items[0]["id"], *expected[i].item);
            EXPECT_EQ(items[0]["kind"], "movie");
            EXPECT_EQ(items[0]["title"], "A Good Day to Die Hard");
        }
    }
    // One job per TMDB interval, the first one interval after the queue was made; the
    // answers after the first come from the cache, and are paced all the same.
    EXPECT_EQ(m_clock.pauses(), (std::vector<std::chrono::milliseconds>(4, 120ms)));
    // The three movies share one TMDB id, so the first job's answer serves them all.
    EXPECT_EQ(m_tmdb.server().requests_for("/3/movie/47964").size(), 1u);

    // Stored now: a second call queues only the item that failed.
    auto again = meta_enrich_blocking(*queue, m_lib.app_state(), TMDB, MetaKind::Movie, page, true, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 1u);
}

TEST_F(EnrichQueueTest, CinemetaJobsAreSpacedWider)
{
    m_lib.exec("INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES (1, 1, 's', 'x', 'u')");
    // The stored IMDb id spares the job a search, so one job is one paced step.
    store_match_ids(m_lib.app_state(), MetaKind::Movie, 1, MatchIds { .imdb = "tt1606378" });
    auto queue = make_queue(1);
    const std::int64_t ids[] = { 1 };
    (void)queue->enqueue(MetaConfig { .cinemeta = true }, MetaKind::Movie, ids, true, false);
    const auto events = wait_for_events(1);
    EXPECT_EQ(events[0].payload["items"][0]["title"], "A Good Day to Die Hard");
    // A single job waits 250 ms here, against 120 ms for one that uses TMDB.
    EXPECT_EQ(m_clock.pauses(), (std::vector<std::chrono::milliseconds> { 250ms }));
}

TEST_F(EnrichQueueTest, ANetworkFailureGoesToTheBackOfTheLineAndPausesTheWorker)
{
    for (std::int64_t id : { 1, 2, 3 })
        matched_movie(id);
    // Nothing listens on this port, so the connection fails and no HTTP answer arrives at all.
    point_tmdb_at(fmt::format("http://127.0.0.1:{}", test::closed_port()));
    // Set before the queue exists, so that the worker cannot slip through its first retry pause.
    m_clock.hold_retries(true);
    auto queue = make_queue(1);
    const std::int64_t ids[] = { 1, 2, 3 };
    (void)queue->enqueue(TMDB, MetaKind::Movie, ids, false, false);

    // The pacing pause, then the retry pause in which the worker is held.
    ASSERT_TRUE(m_clock.wait_for_pauses(2));
    EXPECT_EQ(m_clock.pauses(), (std::vector<std::chrono::milliseconds> { 120ms, FakeClock::RETRY }));
    auto lanes = queue->snapshot();
    // Job 1 was tried and put back behind 2 and 3. It still counts as pending and no event is
    // sent, because the failure is not a final result.
    EXPECT_EQ(lanes.back, (Jobs { movie_job(2), movie_job(3), movie_job(1) }));
    EXPECT_EQ(lanes.pending, 3u);
    EXPECT_TRUE(sent().empty());

    // The service is back: every job arrives, the failed one last.
    point_tmdb_at(m_tmdb.origin());
    // The worker goes on only after the origin has been put right; released earlier, it could fail
    // on the next job as well.
    m_clock.hold_retries(false);
    const auto events = wait_for_events(3);
    std::vector<std::int64_t> order;
    for (const auto& event : events)
        order.push_back(event.payload["items"][0]["id"]);
    EXPECT_EQ(order, (std::vector<std::int64_t> { 2, 3, 1 }));
    EXPECT_EQ(events.back().payload["pending"], 0);
}

TEST_F(EnrichQueueTest, AThrottlingServicePausesEveryWorkerAndTheWorkEnds)
{
    // TMDB answers every request 429 and asks for 30 s; each job's request is tried twice
    // (the one in-call repeat after at most 3 s).
    test::FakeHttpServer throttling;
    std::mutex times_mutex;
    std::vector<std::chrono::steady_clock::time_point> request_times;
    throttling.fallback([&](const test::FakeRequest&) {
        {
            // The clock is read while the lock is held. As it only moves forward, the recorded
            // times never decrease and the gaps below cannot be negative.
            std::lock_guard lock(times_mutex);
            request_times.push_back(m_clock.now());
        }
        test::FakeReply reply = test::FakeReply::json("{}", 429);
        reply.headers.emplace_back("Retry-After", "30");
        return reply;
    });
    const std::int64_t ids[] = { 1, 2, 3, 4 };
    for (const std::int64_t id : ids)
        matched_movie(id);
    point_tmdb_at(throttling.origin());
    // More than one worker, to show that one throttled answer holds up the whole pool.
    auto queue = make_queue(3);
    (void)queue->enqueue(TMDB, MetaKind::Movie, ids, false, false);

    // Every job is given up after its last throttled try: the work ends.
    const auto events = wait_for_events(4);
    ASSERT_EQ(events.size(), 4u);
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "meta://items");
        EXPECT_EQ(event.payload["items"], json::array());
    }
    EXPECT_EQ(events.back().payload["pending"], 0);
    EXPECT_EQ(queue->snapshot().pending, 0u);
    std::lock_guard lock(times_mutex);
    // Four jobs with three tries each are 12 tries, and each try sends its request twice, which
    // makes 24 requests.
    EXPECT_EQ(request_times.size(), std::size(ids) * MAX_THROTTLED_TRIES * 2);
    // The wait inside a try is cut from the 30 s asked for to 3 s, once per try. It goes to
    // m_waits and does not move the fake clock, so it does not show in the gaps below.
    EXPECT_EQ(m_waits->taken(),
        std::vector<std::chrono::milliseconds>(std::size(ids) * MAX_THROTTLED_TRIES, 3000ms));

    // No worker starts a job for 30 s after any was throttled: tries follow each other within
    // the pacing of jobs already under way, or after the whole pool's pause.
    std::size_t pool_pauses = 0;
    for (std::size_t i = 1; i < request_times.size(); ++i) {
        const auto gap = request_times[i] - request_times[i - 1];
        EXPECT_TRUE(gap < 1s || gap >= 30s)
            << "gap " << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
        // With three workers, 12 tries need at least four rounds, and four rounds have at least
        // three long gaps between them.
        pool_pauses += gap >= 30s ? 1 : 0;
    }
    // Twelve tries, at most three under way at once.
    EXPECT_GE(pool_pauses, 3u);
    // A throttled worker does not also take the network failure's pause of its own.
    const auto pauses = m_clock.pauses();
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), FakeClock::RETRY), 0);
}

TEST_F(EnrichQueueTest, ARejectedKeyLatchesUntilAnotherKeyArrives)
{
    for (std::int64_t id : { 1, 2, 3, 4, 5, 6 })
        matched_movie(id);
    auto queue = make_queue(1);
    const MetaConfig bad_key { .tmdb = true, .tmdb_key = "not-a-key", .language = "en" };
    const std::int64_t shown[] = { 1, 2 };
    const std::int64_t rest[] = { 3 };
    (void)queue->enqueue(bad_key, MetaKind::Movie, rest, false, false);
    (void)queue->enqueue(bad_key, MetaKind::Movie, shown, true, false);

    auto events = wait_for_events(1);
    EXPECT_EQ(events[0].name, "meta://error");
    EXPECT_EQ(events[0].payload["code"], "tmdb_auth");
    EXPECT_TRUE(events[0].payload["message"].is_string());
    // The rejection empties both lanes, including jobs that were never tried, since they would
    // have failed with the same key.
    auto lanes = queue->snapshot();
    EXPECT_TRUE(lanes.priority.empty());
    EXPECT_TRUE(lanes.back.empty());
    EXPECT_EQ(lanes.pending, 0u);
    EXPECT_EQ(lanes.auth_error, "tmdb_auth");
    // The key never reaches the page's event.
    EXPECT_EQ(events[0].payload.dump().find("not-a-key"), std::string::npos);

    // The same key again: jobs wait, and the count grows.
    const std::int64_t more[] = { 4, 5 };
    // The latch holds, so these jobs stay in the lane: 4 and 5 make two, and 1 and 2 then make
    // four.
    EXPECT_EQ(queue->enqueue(bad_key, MetaKind::Movie, more, false, false), 2u);
    EXPECT_EQ(queue->enqueue(bad_key, MetaKind::Movie, shown, false, false), 4u);

    // Another key clears the latch and drops what was queued under the old one.
    const std::int64_t fresh[] = { 6 };
    // The four waiting jobs go with the old key, which leaves job 6 alone, hence 1.
    EXPECT_EQ(queue->enqueue(TMDB, MetaKind::Movie, fresh, true, false), 1u);
    // The list still begins with the error event, so the new one is at index 1.
    events = wait_for_events(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "meta://items");
    EXPECT_EQ(events[1].payload["items"][0]["id"], 6);
    EXPECT_EQ(events[1].payload["pending"], 0);
    EXPECT_FALSE(queue->snapshot().auth_error);
    // Only job 1 was tried with the rejected key, and job 6 with the new one.
    const auto sent = m_tmdb.server().requests_for("/3/movie/47964");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].param("api_key"), "not-a-key");
    // A configuration without its own key sends no api_key parameter at all.
    EXPECT_EQ(sent[1].param("api_key"), std::nullopt);
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_items"), 1);
}

// Lists the queue's live threads by name. Linux keeps a directory for each thread of the process
// under /proc/self/task, with the thread's name in its comm file. If the directory cannot be
// opened, the list is empty.
std::vector<std::string> enrich_thread_names()
{
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dir != nullptr) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr)
            break;
        // The entries "." and ".." come through here too; the prefix test below drops them along
        // with threads that are not the queue's.
        const std::string comm = test::read_file(fmt::format("/proc/self/task/{}/comm", entry->d_name));
        if (comm.starts_with("meta-enrich-"))
            names.push_back(comm.substr(0, comm.find('\n')));
    }
    if (dir != nullptr)
        closedir(dir);
    // The directory does not list threads by name, so they are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(EnrichQueueTest, TwoFirstCallsAtOnceStartOneSetOfWorkersThatStopCleanly)
{
    auto queue = make_queue(ENRICH_WORKERS);
    std::atomic<int> ready = 0;
    auto call = [&](std::int64_t id) {
        ++ready;
        // Each thread spins until the other has arrived as well, so that the two first calls
        // overlap as closely as possible.
        while (ready < 2) { }
        const std::int64_t ids[] = { id };
        (void)meta_enrich_blocking(*queue, m_lib.app_state(), TMDB, MetaKind::Movie, ids, false, false);
    };
    std::jthread a(call, 1);
    std::jthread b(call, 2);
    a.join();
    b.join();
    EXPECT_EQ(queue->worker_count(), ENRICH_WORKERS);
    std::vector<std::string> names;
    // Looks again for up to 6,000 rounds of 10 ms, about a minute, because a new thread's name may
    // show up a moment after the thread was started.
    for (int tries = 0; tries < 6000 && names.size() < ENRICH_WORKERS; ++tries) {
        names = enrich_thread_names();
        std::this_thread::sleep_for(10ms);
    }
    // Three names and no repeats: a second set of workers would show up here even if
    // worker_count() missed it.
    EXPECT_EQ(names, (std::vector<std::string> { "meta-enrich-0", "meta-enrich-1", "meta-enrich-2" }));
    queue->stop();
    // There is no polling here: the threads have to be gone by the time stop() returns.
    EXPECT_TRUE(enrich_thread_names().empty());
}

TEST_F(EnrichQueueTest, TheCommandReadsItsArgumentsAndAnswersTheCount)
{
    // The command finds its queue among the managed states. Without workers nothing is taken, so
    // the count in the reply is exactly what was queued.
    m_lib.states().manage(std::shared_ptr<EnrichQueue>(make_queue(0)));
    const json config
        = { { "tmdb", true }, { "cinemeta", false }, { "tmdbKey", nullptr }, { "language", "en" } };
    EXPECT_EQ(m_lib.ok("meta_enrich",
                  { { "config", config }, { "kind", "series" }, { "ids", { 4, 5 } }, { "visible", true },
                      { "replace", false } }),
        2);
    // `replace` has no default: leaving it out fails the command, and the message names the
    // argument.
    EXPECT_NE(m_lib
                  .fails("meta_enrich",
                      { { "config", config }, { "kind", "series" }, { "ids", { 4 } }, { "visible", true } })
                  .find("replace"),
        std::string::npos);
}

} // namespace
} // namespace vexa::meta

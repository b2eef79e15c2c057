#include "app/core_setup.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/account_state.h"
#include "account/device_record.h"
#include "account/identity_setup.h"
#include "account/panel_categories.h"
#include "app/account_hooks.h"
#include "app/app_config.h"
#include "app/command_table.h"
#include "commands/dispatcher.h"
#include "data/app_state.h"
#include "data/library_database.h"
#include "data/playlist_store.h"
#include "data/sealed_secret.h"
#include "data/secret_owners.h"
#include "data/settings_store.h"
#include "data/tmdb_key_seal.h"
#include "demo/demo_catalog.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/known_secrets.h"
#include "diagnostics/log.h"
#include "diagnostics/os_version.h"
#include "guide/epg_source_store.h"
#include "guide/guide_import.h"
#include "meta/library/enrich_queue.h"
#include "player/headless_video_host.h"
#include "player/player_registry.h"
#include "playlist/auto_refresh.h"
#include "playlist/sync_run.h"
#include "playlist/sync_services.h"
#include "recording/own_media_files.h"
#include "recording/recorder.h"
#include "sync/sync_engine.h"
#include "sync/sync_handle.h"
#include "thumbs/thumb_cache.h"
#include "util/asset_scope.h"
#include "util/expected.h"
#include "util/folders.h"

namespace vexa::app {
namespace {

// The settings that hold a secret, the sealed ones among them opened.
constexpr std::string_view SECRET_SETTINGS[] = { "default_tmdb_token", "default_tmdb_api_key",
    "opensubtitles_api_key", "opensubtitles.account", "device_key", data::APP_SETTINGS_KEY };

// Tells the redaction the secrets stored before this run: the playlists' logins and addresses,
// the guide sources' addresses, the keys and tokens of the settings. Reading them is enough;
// each store holds what it reads for its owner. Sealed values are opened as their users would
// open them, and held beneath their setting.
void remember_stored_secrets(data::Connection& db)
{
    if (auto playlists = data::list_playlists(db)) {
        for (const auto& playlist : *playlists)
            (void)guide::list_epg_sources(db, playlist.id);
    }
    for (const auto key : SECRET_SETTINGS) {
        const auto stored = data::load_setting(db, key);
        if (!stored || !*stored)
            continue;
        const auto value = nlohmann::json::parse(**stored, nullptr, false);
        if (!value.is_object())
            continue;
        if (key == data::APP_SETTINGS_KEY) {
            // The page's settings hold one secret, the user's TMDB key, sealed.
            if (const auto tmdb = value.find(data::TMDB_KEY_MEMBER); tmdb != value.end() && tmdb->is_string())
                (void)data::open_tmdb_key(tmdb->get_ref<const std::string&>());
            continue;
        }
        for (const auto& [name, member] : value.items()) {
            if (!member.is_string())
                continue;
            if (auto opened = data::open_secret(member.get_ref<const std::string&>()))
                diagnostics::hold_secrets(
                    data::sealed_member_secret_owner(key, name), { std::move(*opened) });
        }
    }
}

} // namespace

Core::Core()
    : m_states(std::make_shared<commands::StateRegistry>())
    , m_events(std::make_shared<commands::EventSink>())
    , m_background(std::make_shared<commands::BackgroundWork>())
{
}

Core::~Core()
{
    if (m_recorder)
        m_recorder->shutdown();
    m_sync_engine.reset();
    if (auto players = m_states->get<player::PlayerRegistry>())
        player::shutdown_all_players(*players);
    if (m_thumbs)
        m_thumbs->stop();
    if (auto enrich = m_states->get<meta::EnrichQueue>())
        enrich->stop();
}

Result<std::unique_ptr<Core>, std::string> Core::start(CoreOptions options)
{
    std::unique_ptr<Core> core(new Core());
    core->m_options = options;
    core->m_states->manage(core->m_events);
    core->m_states->manage(core->m_background);

    // The picture cache: its folder, the "thumbs-N" workers and the one-time trim pass.
    core->m_thumbs = thumbs::ThumbCache::start({ .folder = util::app_cache_dir() / "thumbs",
        .workers = thumbs::thumb_worker_count(thumbs::available_processors()) });
    core->m_states->manage(core->m_thumbs);

    // libmpv is loaded once, when a player or player_info first needs it; without it playback
    // is off. Most runs of the core (imports, `vexa-dev invoke`) never map it.
    if (options.player_registry) {
        core->m_states->manage(options.player_registry);
    } else {
        auto platform = options.video_platform ? options.video_platform
                                               : std::make_shared<player::HeadlessVideoPlatform>();
        core->m_states->manage(player::PlayerRegistry::create(std::move(platform)));
    }

    std::filesystem::path data_dir = util::app_data_dir();
    if (auto created = util::create_private_dir(data_dir); !created)
        return std::unexpected(fmt::format("app data dir: {}", created.error().message()));

    auto database = data::open_library_database(data_dir);
    if (!database)
        return std::unexpected(data::open_database_error_text(database.error()));
    // The demo playlist is tried on every start; failing it only costs the demo.
    if (auto demo = demo::ensure_demo_playlist(*database->writer))
        diagnostics::log_info(diagnostics::LOG_ROOT, "demo playlist ready (id {})", *demo);
    else
        diagnostics::log_error(
            diagnostics::LOG_ROOT, "demo seed failed: {}", data::app_error_text(demo.error()));

    auto app_state = data::make_app_state(*database);
    // On a thread of its own: opening a sealed password may wait on the desktop's key store.
    core->m_stored_secrets = std::jthread([app_state] {
        diagnostics::run_guarded("known-secrets", [&] {
            try {
                if (auto db = data::open_read_connection(*app_state))
                    remember_stored_secrets(db->connection());
            } catch (...) {
                diagnostics::log_error(diagnostics::LOG_ROOT, "the stored secrets could not be read");
            }
        });
    });
    auto guide_importer = std::make_shared<guide::GuideImporter>(
        app_state, guide::GuideImportServices { .events = core->m_events }, core->m_background);
    core->m_states->manage(guide_importer);
    auto sync_runner = std::make_shared<playlist::SyncRunner>(app_state->load);
    core->m_states->manage(sync_runner);
    if (options.periodic_workers == PeriodicWorkers::On) {
        playlist::AutoRefreshHooks hooks;
        // The refresh reaches loads through a weak reference: it never keeps the runner alive.
        hooks.start_load
            = [weak = std::weak_ptr(sync_runner), states = core->m_states.get()](data::Playlist playlist) {
                  if (auto runner = weak.lock())
                      (void)runner->start(std::move(playlist), playlist::sync_services_from(*states));
              };
        hooks.guide_plan = [weak = std::weak_ptr(app_state)](std::int64_t playlist_id) {
            auto st = weak.lock();
            return st ? guide::epg_plan(*st->writer, playlist_id).sources : std::vector<guide::EpgSource>();
        };
        hooks.import_guide = [weak = std::weak_ptr(guide_importer)](std::int64_t playlist_id) {
            if (auto importer = weak.lock())
                importer->run(playlist_id);
        };
        auto refresh = playlist::AutoRefresh::start(app_state->load, std::move(hooks));
        if (!refresh)
            return std::unexpected(refresh.error());
        core->m_auto_refresh = std::move(*refresh);
    }
    core->m_states->manage(app_state);

    // The enrichment workers start on the first call that queues; stopped by the destructor.
    core->m_states->manage(std::make_shared<meta::EnrichQueue>(
        meta::EnrichSetup { .st = app_state, .events = core->m_events, .background = core->m_background }));

    // The device identity, read or made under the writer's lock for the whole sequence.
    const account::IdentitySources sources { .system = diagnostics::os_version(),
        .locale = account::locale_identifier(),
        .app_version = std::string(APP_VERSION) };
    auto identity = database->writer->with_lock(
        [&](data::Connection& writer) { return account::read_or_create_device_identity(writer, sources); });
    if (!identity)
        return std::unexpected(fmt::format("account: {}", data::app_error_text(identity.error())));
    diagnostics::log_info(
        "vizuzidevadovizud_eri::account", "device identity: mac {} model {}", identity->mac, identity->model);
    auto account = std::make_shared<account::AccountState>();
    account->db_path = database->db_path;
    account->writer = database->writer;
    account->identity.with_lock([&](account::DeviceIdentity& value) { value = std::move(*identity); });
    account->guide_address_changed = guide_address_hook(database->writer, guide_importer);
    account->events = core->m_events;
    core->m_states->manage(account);
    // The category layout of panel playlists: the loads pull and push it, prefs_set customises.
    core->m_states->manage(std::make_shared<account::PanelCategories>(
        account::PanelCategoriesSetup { .account = account, .events = core->m_events }));
    if (options.device_record_at_start == DeviceRecordAtStart::On) {
        core->m_account_refresh = std::jthread([account](std::stop_token stop) {
            diagnostics::run_guarded("account-refresh", [&] {
                try {
                    account::refresh_device_record_at_start(*account, stop);
                } catch (...) {
                    diagnostics::log_error(
                        "vizuzidevadovizud_eri::account", "account: the start-up refresh failed");
                }
            });
        });
    }

    // Every change hook's caller tells the sync engine through this handle.
    auto sync_handle = std::make_shared<sync::SyncHandle>(
        app_state->db_path, app_state->writer, core->m_events, std::move(account));
    core->m_states->manage(sync_handle);
    if (options.sync_engine == SyncEngineRun::On) {
        auto engine = sync::SyncEngine::start(sync_handle);
        if (!engine)
            return std::unexpected(engine.error());
        core->m_sync_engine = std::move(*engine);
    }

    // Recordings and downloads, and the local files the page may load (the media folder).
    auto asset_scope = std::make_shared<util::AssetScope>();
    core->m_states->manage(asset_scope);
    core->m_recorder = std::make_shared<recording::Recorder>(recording::RecorderSetup { .db_path = app_state->db_path,
        .db = app_state->writer,
        .events = core->m_events,
        .players = core->m_states->get<player::PlayerRegistry>(),
        .asset_scope = asset_scope });
    core->m_states->manage(core->m_recorder);
    // The only local files a load opens are downloads and recordings of ours.
    if (auto players = core->m_states->get<player::PlayerRegistry>()) {
        players->set_own_file_check(
            [recorder = std::weak_ptr(core->m_recorder)](const std::filesystem::path& resolved) {
                auto held = recorder.lock();
                return held && recording::is_own_media_file(*held, resolved);
            });
    }
    if (options.recorder_workers == RecorderWorkers::On)
        core->m_recorder->start_background();

    return core;
}

commands::CallContext Core::call_context(std::string window_label)
{
    commands::CallContext context;
    context.states = m_states.get();
    context.events = m_events.get();
    context.window_label = std::move(window_label);
    return context;
}

void Core::invoke(commands::Call call)
{
    if (call.context.states == nullptr)
        call.context.states = m_states.get();
    if (call.context.events == nullptr)
        call.context.events = m_events.get();
    commands::invoke_command(command_table(), std::move(call));
}

} // namespace vexa::app

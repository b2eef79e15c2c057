/*
 * Answers the subtitle commands. Each handler first takes what it needs from the call, so a
 * missing or malformed argument rejects before any work starts, and then hands a body to
 * run_subtitle_body, which runs it on the blocking pool and turns either sort of failure into one
 * JSON error. The account commands change the stored account only through update_os_account, whose
 * callback edits it in place and returns whether it did, and they work out the status they answer
 * with after that change. A table at the end ties the command names to the handlers.
 */
#include "subtitles/subtitles_commands.h"

#include "commands/args.h"
#include "commands/respond.h"
#include "commands/runtime.h"
#include "data/app_state.h"
#include "data/playlist_store.h"
#include "subtitles/opensubtitles_client.h"
#include "subtitles/os_account.h"
#include "subtitles/saved_subtitle.h"
#include "subtitles/subtitle_download.h"
#include "subtitles/subtitle_files.h"
#include "subtitles/subtitle_search.h"
#include "util/expected.h"
#include "util/white_space.h"

namespace vexa::subtitles {
namespace {

using commands::Call;
using commands::CommandEntry;
using commands::CommandResult;
using commands::Mode;
using OrderedJson = nlohmann::ordered_json;

// Every subtitle command runs its body on the blocking pool; a body that fails instead of
// returning rejects with its failure's text and status 500, like any SubtitleError.
template <typename Body> CommandResult<OrderedJson> run_subtitle_body(Body&& body)
{
    // Two results are nested: the outer one fails when the body did not return, the inner one when
    // it returned a SubtitleError. Both must be checked before the double dereference at the end.
    auto outcome = commands::run_blocking(std::forward<Body>(body));
    if (!outcome)
        return std::unexpected(Json(serialize_subtitle_error({ outcome.error().description, 500 })));
    if (!*outcome)
        return std::unexpected(Json(serialize_subtitle_error(outcome->error())));
    return std::move(**outcome);
}

using Answer = Result<OrderedJson, SubtitleError>;

CommandResult<OrderedJson> opensubs_login(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto username = VEXA_TRY(commands::read_arg<std::string>(call, "username"));
    auto password = VEXA_TRY(commands::read_arg<std::string>(call, "password"));
    return run_subtitle_body(
        [st, username = std::move(username), password = std::move(password)]() -> Answer {
            const OsService service = load_os_service(*st);
            // Comes before anything is stored, so a refused sign-in leaves the account that was
            // there untouched.
            const OsLoginResult login = VEXA_TRY(os_login(service, username, password));
            auto sealed_password = seal_account_secret(password, "password");
            // The password is stored sealed or not at all: when sealing fails, the command fails
            // and no account is stored, although the service has already accepted the sign-in.
            if (!sealed_password)
                return std::unexpected(SubtitleError { std::string(data::SEAL_FAILED_TEXT), 500 });
            // The token's sealing result goes in unchecked, as an account may be without a token;
            // opensubs_logout tests for that before it uses one.
            Account account { std::string(util::trim_white_space(username)), std::move(*sealed_password),
                seal_account_secret(login.token, "token"), login.host, login.user };
            // Replaces the account as a whole, so no token or quota of an earlier one is left
            // beside the new name.
            update_os_account(*st, [&](std::optional<Account>& stored) {
                stored = std::move(account);
                return true;
            });
            return serialize_os_status(os_status(*st, service));
        });
}

// Answers in the same form that sign-in, refresh and sign-out end with, so a caller can treat the
// four replies alike.
CommandResult<OrderedJson> opensubs_status(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    return run_subtitle_body(
        [st]() -> Answer { return serialize_os_status(os_status(*st, load_os_service(*st))); });
}

CommandResult<OrderedJson> opensubs_refresh(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    return run_subtitle_body([st]() -> Answer {
        const OsService service = load_os_service(*st);
        const OsSession session = opensubs_session(*st, service);
        // A copy from before the request, for the comparison below: while the service answers,
        // another command may sign out or store another account.
        const auto account = load_os_account(*st);
        if (session.token && account) {
            auto reply = os_request_with_fallback(service,
                OsRequest { .host = session.host,
                    .method = OsMethod::Get,
                    .path = "infos/user",
                    .token = session.token,
                    .label = std::string(ACCOUNT_LABEL) });
            // A failed request is not reported as an error; the command then answers with the
            // status as it stands.
            if (reply) {
                OsUser user;
                // The key is tested first because operator[] on a non-const json object would
                // insert a missing one as null, and on an array it would throw.
                if (reply->is_object() && !reply->empty() && reply->contains("data"))
                    user = parse_os_user((*reply)["data"]);
                // Only the quota changes, and only on the account the request was made for.
                update_os_account(*st, [&](std::optional<Account>& stored) {
                    if (!stored || stored->username != account->username
                        || stored->password != account->password)
                        return false;
                    stored->user = user;
                    return true;
                });
            }
        }
        return serialize_os_status(os_status(*st, service));
    });
}

CommandResult<OrderedJson> opensubs_logout(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    return run_subtitle_body([st]() -> Answer {
        const OsService service = load_os_service(*st);
        // Telling the service is best effort: without a token that can be opened no request is
        // made, and the result of one that is made is dropped. The account is removed afterwards
        // either way, so a refusal by the service does not keep the user signed in here.
        if (const auto account = load_os_account(*st); account && account->token) {
            if (auto token = open_account_secret(*account->token, "token"))
                (void)os_request_with_fallback(service,
                    OsRequest { .host = account->host,
                        .method = OsMethod::Delete,
                        .path = "logout",
                        .token = std::move(*token),
                        .label = std::string(SIGN_OUT_LABEL) });
        }
        update_os_account(*st, [](std::optional<Account>& stored) {
            stored.reset();
            return true;
        });
        return serialize_os_status(os_status(*st, service));
    });
}

CommandResult<OrderedJson> opensubs_search(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto target = VEXA_TRY(commands::read_arg<Target>(call, "target"));
    return run_subtitle_body([st, target = std::move(target)]() -> Answer {
        // Keeps the order of the ranking, and stays empty when no query found anything; a failed
        // search leaves through VEXA_TRY and rejects instead.
        OrderedJson answer = OrderedJson::array();
        for (const auto& hit : VEXA_TRY(search_subtitles(*st, load_os_service(*st), target)))
            answer.push_back(subtitle_hit_json(hit));
        return answer;
    });
}

CommandResult<OrderedJson> opensubs_download(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto pick = VEXA_TRY(commands::read_arg<Pick>(call, "pick"));
    return run_subtitle_body([st, pick = std::move(pick)]() -> Answer {
        // The service is loaded inside the body, so that this work runs on the blocking pool too.
        return subtitle_download_json(VEXA_TRY(download_subtitle(*st, load_os_service(*st), pick)));
    });
}

CommandResult<OrderedJson> opensubs_saved(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto content = VEXA_TRY(commands::read_arg<std::string>(call, "content"));
    return run_subtitle_body([st, content = std::move(content)]() -> Answer {
        const auto saved = opensubs_saved_blocking(*st, content);
        // Null tells the caller that nothing is saved for this content; it is a normal answer, not
        // a rejection.
        return saved ? saved_json(*saved) : OrderedJson(nullptr);
    });
}

CommandResult<OrderedJson> opensubs_set_offset(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto content = VEXA_TRY(commands::read_arg<std::string>(call, "content"));
    const auto offset = VEXA_TRY(commands::read_arg<double>(call, "offset"));
    return run_subtitle_body([st, content = std::move(content), offset]() -> Answer {
        // The null answer only says that the call came to its end, not whether anything was saved
        // for this content.
        set_saved_offset_blocking(*st, content, offset);
        return OrderedJson(nullptr);
    });
}

CommandResult<OrderedJson> opensubs_forget(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto content = VEXA_TRY(commands::read_arg<std::string>(call, "content"));
    return run_subtitle_body([st, content = std::move(content)]() -> Answer {
        forget_saved_subtitle(*st, content);
        return OrderedJson(nullptr);
    });
}

// The only command here that needs no application state. The caller must load the path in the
// answer, not the one it sent, since a repaired file is a copy in another place.
CommandResult<OrderedJson> subtitle_prepare(Call& call)
{
    auto path = VEXA_TRY(commands::read_arg<std::string>(call, "path"));
    return run_subtitle_body(
        [path = std::move(path)]() -> Answer { return OrderedJson(VEXA_TRY(prepare_subtitle_file(path))); });
}

// A new command needs its handler above and a row here. The handler is a template argument of
// answer_with, so each row holds a plain function pointer and the table can be constexpr.
constexpr CommandEntry ENTRIES[] = {
    { "opensubs_login", Mode::Async, &commands::answer_with<opensubs_login> },
    { "opensubs_status", Mode::Async, &commands::answer_with<opensubs_status> },
    { "opensubs_refresh", Mode::Async, &commands::answer_with<opensubs_refresh> },
    { "opensubs_logout", Mode::Async, &commands::answer_with<opensubs_logout> },
    { "opensubs_search", Mode::Async, &commands::answer_with<opensubs_search> },
    { "opensubs_download", Mode::Async, &commands::answer_with<opensubs_download> },
    { "opensubs_saved", Mode::Async, &commands::answer_with<opensubs_saved> },
    { "opensubs_set_offset", Mode::Async, &commands::answer_with<opensubs_set_offset> },
    { "opensubs_forget", Mode::Async, &commands::answer_with<opensubs_forget> },
    { "subtitle_prepare", Mode::Async, &commands::answer_with<subtitle_prepare> },
};

} // namespace

// The span points into ENTRIES, which has static storage, so it stays valid for the whole run.
std::span<const CommandEntry> subtitles_commands()
{
    return ENTRIES;
}

} // namespace vexa::subtitles

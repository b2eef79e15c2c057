/*
 * Replaces the device key in three places in a fixed order: the service, the settings row, then
 * the shared identity. The stored form is a JSON string literal, which parse_stored_string can
 * read back.
 */
#include "account/device_key.h"

#include <nlohmann/json.hpp>

#include "account/account_state.h"
#include "account/device_identity.h"
#include "account/panel_client.h"
#include "data/settings_store.h"

namespace vexa::account {

Result<void, data::AppError> store_device_key(data::Connection& writer, std::string_view key)
{
    return data::store_setting(writer, "device_key", json_quote_string(key));
}

Result<std::string, PanelError> reset_device_key(AccountState& state)
{
    // Working from a copy keeps the identity mutex free during the request.
    const DeviceIdentity identity = device_identity(state);
    std::string key = generate_device_key();
    PanelRequest request = panel_request("PUT", "/api/device/" + panel_path_segment(identity.mac) + "/key");
    // ordered_json keeps the members in the order they are added.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["old_key"] = identity.key;
    body["new_key"] = key;
    with_json_body(request, body);
    auto answer = panel_send(state, request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // The writer's lock is released before the identity's is taken, so the two are never nested
    // here.
    state.writer->with_lock([&](data::Connection& db) { (void)store_device_key(db, key); });
    state.identity.with_lock([&](DeviceIdentity& current) { current.key = key; });
    return key;
}

} // namespace vexa::account

// A library in temporary folders with a sync handle that talks to the loopback device service:
// this device is MAC/KEY, and OTHER_MAC plays a second device of the same group by sending
// its requests to the fake directly. Events and engine codes are recorded.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "account/account_state.h"
#include "account/panel_client.h"
#include "commands/event_sink.h"
#include "commands/state_registry.h"
#include "data/settings_store.h"
#include "data/store_fixture.h"
#include "fakes/call_recorder.h"
#include "fakes/fake_device_service.h"
#include "app/command_table.h"
#include "sync/sync_handle.h"

namespace vexa::sync {

// Each MAC goes with its KEY. The constructor registers both pairs with the fake and puts the
// first into the account identity, so tests should use these constants rather than repeat the
// literals.
inline constexpr const char* MAC = "0A:1B:2C:3D:4E:5F";
inline constexpr const char* KEY = "KEY23456";
inline constexpr const char* OTHER_MAC = "AA:BB:CC:DD:EE:01";
inline constexpr const char* OTHER_KEY = "OTHER234";

// GoogleTest builds a new fixture for every test, so the fake service, the recordings and the
// group state start afresh each time.
class SyncServiceTest : public test::StoreTest {
protected:
    SyncServiceTest()
    {
        // The account gets the same database path and writer as m_handle, so both work on one
        // store.
        m_account->db_path = m_db.db_path;
        m_account->writer = m_db.writer;
        m_account->identity.with_lock([](account::DeviceIdentity& identity) {
            identity = { MAC, KEY, "Test Machine", "Debian GNU/Linux 12", "US", "1.0.4" };
        });
        m_service.add_device(MAC, KEY);
        m_service.add_device(OTHER_MAC, OTHER_KEY);
        // The origin is known only once the fake exists, so it is written at run time. dump()
        // stores it as JSON text, with the double quotes around the string.
        insert("INSERT INTO settings (key, value, updated_at) VALUES ('device_service_origin', '"
            + nlohmann::json(m_service.origin()).dump() + "', 0)");
        // The name is copied because a string_view does not own its text. Converting the payload
        // to plain json drops the key order, so tests can compare payloads without regard to it.
        m_events->add_listener([this](std::string_view name, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(m_recorded_mutex);
            m_recorded_events.emplace_back(std::string(name), nlohmann::json(payload));
        });
        m_handle->set_notify_observer_for_testing([this](SyncCommand command) {
            std::lock_guard lock(m_recorded_mutex);
            m_codes.push_back(static_cast<int>(command));
        });
        // Commands run through call() get their state from this registry, so it is filled before
        // any test body starts.
        m_states.manage(m_handle);
        m_states.manage(m_account);
        m_states.manage(m_state);
    }

    // The other device's request to the fake, with its own "mac" and "key".
    Result<nlohmann::json, account::PanelError> other_sends(
        const std::string& method, const std::string& path, const nlohmann::ordered_json& body = nullptr)
    {
        auto request = account::panel_request(method, path);
        account::with_query_pairs(request, { "mac", OTHER_MAC }, { "key", OTHER_KEY });
        // A null body, the default, sends the request without JSON; an empty object would still be
        // attached.
        if (!body.is_null())
            account::with_json_body(request, body);
        return account::panel_send_to(m_service.origin(), request);
    }

    // This device leads a new group on the fake and stores the membership; answers the code.
    std::string make_group()
    {
        auto request = account::panel_request("POST", "/api/sync/code");
        account::with_query_pairs(request, { "mac", MAC }, { "key", KEY });
        auto reply = account::panel_send_to(m_service.origin(), request).value();
        // The membership is written straight to the store, without going through m_handle. The
        // join code is not saved, only returned.
        save_sync_membership(*m_db.writer, SyncMembership { true, "PARENT", reply["group_id"].get<std::string>(), 0, true });
        return reply["code"].get<std::string>();
    }

    // The other device joins this device's group with a new code.
    void other_joins()
    {
        // This always asks for a code of its own, so a test that already holds one from
        // make_group() should send the join itself through other_sends().
        const std::string code = make_group();
        // The double braces make an object, {"code": "..."}; a single pair would make a
        // two-element array. A failed ASSERT leaves only this helper, and the test body carries on
        // unless it checks for fatal failures.
        ASSERT_TRUE(other_sends("POST", "/api/sync/join", { { "code", code } }).has_value());
    }

    // The other device pushes records (key, kind, payload, client_updated_at).
    void other_pushes(const std::vector<nlohmann::ordered_json>& records)
    {
        nlohmann::ordered_json body = { { "records", records }, { "client_now", 1 } };
        ASSERT_TRUE(other_sends("POST", "/api/sync/push", body).has_value());
    }

    // Builds one entry for other_pushes(). The payload is nested as JSON here, while queue() takes
    // it as text.
    static nlohmann::ordered_json record(
        const std::string& key, const std::string& kind, nlohmann::json payload, std::int64_t at = 1000, bool deleted = false)
    {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["key"] = key;
        out["kind"] = kind;
        out["payload"] = payload;
        out["deleted"] = deleted;
        out["client_updated_at"] = at;
        return out;
    }

    // Returns copies of the payloads in the order they were recorded, or an empty vector if no
    // event has exactly this name.
    std::vector<nlohmann::json> events(std::string_view name)
    {
        std::lock_guard lock(m_recorded_mutex);
        std::vector<nlohmann::json> out;
        for (const auto& [event, payload] : m_recorded_events) {
            if (event == name)
                out.push_back(payload);
        }
        return out;
    }
    std::vector<int> codes()
    {
        std::lock_guard lock(m_recorded_mutex);
        return m_codes;
    }
    // Both lists are cleared under one lock, so a reader never sees one emptied and the other not.
    // Work still running can record more afterwards.
    void forget_recorded()
    {
        std::lock_guard lock(m_recorded_mutex);
        m_codes.clear();
        m_recorded_events.clear();
    }

    // Runs an entry of the application's own command table and returns its recorded answer.
    // Without args the command receives an empty object, not null.
    test::RecordedAnswer call(std::string name, nlohmann::json args = nlohmann::json::object())
    {
        commands::CallContext context;
        context.states = &m_states;
        return test::invoke_and_wait(app::command_table(), std::move(name), std::move(args), context);
    }

    // Puts a row into the outbox directly, with no command involved. The payload is bound as
    // given, without a check that it is valid JSON.
    void queue(const std::string& kind, const std::string& key, const std::string& payload, std::int64_t at)
    {
        // Declared before the statement, so the statement is destroyed first, while the writer is
        // still held.
        auto held = writer();
        auto statement = data::Statement::prepare(held,
            "INSERT INTO sync_outbox (kind, item_key, payload, updated_at) VALUES (?1, ?2, ?3, ?4)").value();
        // The && chain stops at the first failed bind, so a partly bound row is never inserted.
        ASSERT_TRUE(statement.bind(1, kind) && statement.bind(2, key) && statement.bind(3, payload)
            && statement.bind(4, at) && statement.execute());
    }

    // Reads the store on each call, so it shows changes made since the last one.
    SyncMembership membership() { return load_sync_membership(*m_db.writer); }

    test::FakeDeviceService m_service;
    std::shared_ptr<commands::EventSink> m_events = std::make_shared<commands::EventSink>();
    std::shared_ptr<account::AccountState> m_account = std::make_shared<account::AccountState>();
    // Members are initialised in declaration order, so m_events and m_account must stay above this
    // one. The handle receives the account pointer before the constructor body fills in the
    // identity.
    std::shared_ptr<SyncHandle> m_handle
        = std::make_shared<SyncHandle>(m_db.db_path, m_db.writer, m_events, m_account);
    commands::StateRegistry m_states;

private:
    // Guards both lists below. They are private so that tests reach them only through the
    // accessors that take this lock.
    std::mutex m_recorded_mutex;
    std::vector<std::pair<std::string, nlohmann::json>> m_recorded_events;
    std::vector<int> m_codes;
};

} // namespace vexa::sync

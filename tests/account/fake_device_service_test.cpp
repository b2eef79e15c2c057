// The fake device service's endpoints for the PIN, the categories and the update offer, as
// the requests of the account will send them.
#include <gtest/gtest.h>

#include "account/panel_client.h"
#include "fakes/fake_device_service.h"

namespace vexa::account {
namespace {

using nlohmann::json;

// Builds a request as the account does and sends it to the fake's origin. A refusal comes back as
// the error, with the HTTP status in it.
Result<json, PanelError> send(const test::FakeDeviceService& service, std::string method, std::string path,
    std::vector<std::pair<std::string, std::string>> query, std::optional<json> body = {})
{
    PanelRequest request = panel_request(std::move(method), std::move(path));
    request.query = std::move(query);
    // The request builder is given ordered JSON, so the body is converted by way of its text.
    // Without a body the request stays as it was built.
    if (body)
        with_json_body(request, nlohmann::ordered_json::parse(body->dump()));
    return panel_send_to(service.origin(), request);
}

TEST(FakeDeviceService, ServesPinsCategoriesAndTheUpdateOffer)
{
    test::FakeDeviceService service;
    service.add_device("AA:BB", "KEY1");
    const std::string id = service.add_playlist("AA:BB", { .name = "P", .type = "XTREAM" });
    const std::vector<std::pair<std::string, std::string>> key = { { "key", "KEY1" } };
    const std::vector<std::pair<std::string, std::string>> mac_key
        = { { "mac", "AA:BB" }, { "key", "KEY1" } };
    // Posts one PIN action for the playlist made above. A null `current` means that the caller
    // gives no PIN to replace.
    const auto pin = [&](const std::string& action, const std::string& value, json current) {
        return send(service, "POST", "/api/device/AA:BB/playlist/pin", key,
            json {
                { "action", action }, { "current_pin", current }, { "pin", value }, { "playlist_id", id } });
    };

    EXPECT_EQ(pin("set", "1234", nullptr).value(), (json { { "success", true } }));
    // A PIN is already set and no current one is given, so the change is refused. The refusal is
    // an ordinary answer with `success` false, not an HTTP error.
    EXPECT_EQ(pin("set", "9999", nullptr).value()["success"], false);
    EXPECT_EQ(pin("verify", "1234", nullptr).value(), (json { { "valid", true } }));
    EXPECT_EQ(pin("verify", "0000", nullptr).value(), (json { { "valid", false } }));
    // The refused 9999 left the first PIN in place.
    EXPECT_EQ(service.playlists("AA:BB")[0].pin, "1234");

    // The flag is sent as `isCustomization` but read back as `customized`, so the two names must
    // not be mixed up.
    const json layout = { { "categories",
                              json::array({ { { "id", "1" }, { "name", "News" }, { "type", "LIVETV" },
                                  { "enabled", false }, { "order", 0 } } }) },
        { "isCustomization", true } };
    EXPECT_TRUE(send(service, "POST", "/api/playlist/" + id + "/categories", mac_key, layout).has_value());
    const auto read = send(service, "GET", "/api/playlist/" + id + "/categories", mac_key).value();
    EXPECT_EQ(read["categories"], layout["categories"]);
    EXPECT_EQ(read["customized"], true);
    // An unknown playlist gives 404, even with a valid device and key.
    EXPECT_EQ(send(service, "GET", "/api/playlist/other/categories", mac_key).error().status, 404);

    // Without an offer the answer is an empty object and still a success.
    EXPECT_EQ(send(service, "GET", "/api/update", { { "platform", "linux" } }).value(), json::object());
    service.set_update_offer("linux", { { "desktop", { { "version", "9.0.0" } } } });
    EXPECT_EQ(send(service, "GET", "/api/update", { { "platform", "linux" } }).value()["desktop"]["version"],
        "9.0.0");

    // A known device with a wrong key gives 401. An unknown device gives 404, but just while
    // automatic registration is off.
    EXPECT_EQ(send(service, "GET", "/api/device/AA:BB", { { "key", "WRONG" } }).error().status, 401);
    service.set_auto_register(false);
    EXPECT_EQ(send(service, "GET", "/api/device/CC:DD", { { "key", "K" } }).error().status, 404);
    // A canned answer set for a method and path is returned as it stands.
    service.answer("POST", "/api/sync/push", test::FakeReply::json(R"({"accepted":0})"));
    EXPECT_EQ(send(service, "POST", "/api/sync/push", mac_key, json::object()).value(),
        (json { { "accepted", 0 } }));
}

} // namespace
} // namespace vexa::account

/*
 * Checks how a request path becomes a stored file, its decompressed body, its media type and the
 * script policy sent with it. The first group of tests passes a hand-made asset table and script
 * hashes straight to the lookup, serving and policy functions, so the expected texts are fixed.
 * The second group uses the table built into the program and runs the generator on a temporary
 * page; there the hashes are recomputed with libsodium from the bytes themselves.
 */
#include "app/app_config.h"
#include "app/page_server.h"
#include "test_support.h"

#include <brotli/encode.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sodium.h>
#include <string>
#include <vector>

namespace vexa::app {
namespace {

std::string compress(const std::string& text)
{
    // The encoder reads size as the room available and writes back the bytes used, so it starts at
    // the worst-case bound plus 16 spare bytes.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    // Without this cut, zero bytes would follow the Brotli stream in the stored body.
    out.resize(size);
    return out;
}

// Gives a digest the form of a Content-Security-Policy script source: padded standard base64 in
// single quotes. Browsers hash the exact script text, so nothing is trimmed or converted here.
std::string sha256_source(const std::string& text)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The length macro counts the closing zero: 32 digest bytes become 44 characters, so the array
    // holds 45 and the std::string built below stops at that zero.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// A small stored page, sorted by path as the generated table is.
struct Fixture {
    // Index i means the same file in all four vectors. In byte order '_' (0x5F) comes before 'a'
    // (0x61), so "/_app" precedes "/about". The document sits at index 2, which a test below uses
    // by number.
    std::vector<std::string> paths
        = { "/_app/version.json", "/about/index.html", "/index.html", "/settings.html" };
    std::vector<std::string> bodies
        = { R"({"version":"1"})", "<p>about</p>", "<p>document</p>", "<p>settings</p>" };
    std::vector<std::string> compressed;
    std::vector<PageAsset> assets;

    Fixture()
    {
        // All bodies are compressed before the first asset is built, so the vector no longer grows
        // and moves its strings while entries are made from them.
        for (const auto& body : bodies)
            compressed.push_back(compress(body));
        // The recorded size is that of the plain body, for example 15 for "<p>document</p>".
        for (size_t i = 0; i < paths.size(); ++i)
            assets.push_back({ paths[i], compressed[i], bodies[i].size(),
                paths[i] == "/index.html" ? "'sha256-inline'" : "" });
    }
};

TEST(PageServer, FallsBackToTheDocumentForEveryRoute)
{
    Fixture page;
    struct Case {
        std::string_view request;
        std::string_view expected;
    };
    // A trailing slash changes nothing, percent escapes are decoded before the lookup (%5F is '_',
    // %2E is '.'), and even a missing script gets the document instead of an error.
    const Case cases[] = {
        { "/", "/index.html" },
        { "", "/index.html" },
        { "/index.html", "/index.html" },
        { "/_app/version.json", "/_app/version.json" },
        { "/settings", "/settings.html" }, // "{}.html"
        { "/settings/", "/settings.html" },
        { "/about", "/about/index.html" }, // "{}/index.html"
        { "/movies/42", "/index.html" }, // a route of the page's own router
        { "/live", "/index.html" },
        { "/_app/missing.js", "/index.html" },
        { "/%5Fapp/version%2Ejson", "/_app/version.json" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const PageAsset* asset = resolve_page_asset(page.assets, c.request);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->path, c.expected);
    }
    // An empty table has no document to fall back on, so the result is null and has to be checked
    // before use.
    EXPECT_EQ(resolve_page_asset({}, "/"), nullptr);
}

TEST(PageServer, AnswersDecompressedFilesAndPolicyOnDocumentsOnly)
{
    Fixture page;
    // "/live" is no stored path, so this serves the document. Its script-src must list 'self',
    // then the hashes passed in, then the asset's own inline hash.
    auto document = serve_page(page.assets, "'sha256-js1' 'sha256-js2'", "/live");
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_EQ(document->body, "<p>document</p>");
    EXPECT_EQ(document->mime_type, "text/html");
    EXPECT_NE(document->content_security_policy.find(
                  "script-src 'self' 'sha256-js1' 'sha256-js2' 'sha256-inline';"),
        std::string::npos)
        << document->content_security_policy;

    auto json = serve_page(page.assets, "'sha256-js1'", "/_app/version.json");
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->body, R"({"version":"1"})");
    EXPECT_EQ(json->mime_type, "application/json");
    EXPECT_TRUE(json->content_security_policy.empty());

    Fixture broken;
    // Index 2 is the document that "/" resolves to. The brotli field is assigned again because the
    // entry must take on the new text and its length; decoding then fails and an error comes back
    // instead of a body.
    broken.compressed[2] = "not brotli";
    broken.assets[2].brotli = broken.compressed[2];
    EXPECT_FALSE(serve_page(broken.assets, "", "/").has_value());
}

TEST(PageServer, PolicyNamesEachSchemeInBothFormsAndKeepsStyleSource)
{
    const PageAsset document { "/index.html", "", 0, "'sha256-inline'" };
    const std::string policy = document_policy(document, "'sha256-a'");
    // A needle ending in a semicolon pins its directive to the end. Those for img-src and
    // connect-src stop earlier, so more sources may follow there.
    for (std::string_view needle :
        { "img-src 'self' asset: http://asset.localhost devodor: http://devodor.localhost ",
            "media-src 'self' asset: http://asset.localhost blob:;",
            "connect-src 'self' ipc: http://ipc.localhost", "style-src 'self' 'unsafe-inline';",
            "script-src 'self' 'sha256-a' 'sha256-inline';",
            "object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none';" }) {
        EXPECT_NE(policy.find(needle), std::string::npos) << needle << "\n" << policy;
    }
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

TEST(PageServer, MediaTypesByExtension)
{
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    // The extension is compared without regard to case (".SVG"), and a dot in a folder name does
    // not count, so "/dir.v2/file" gets the general binary type.
    const Case cases[] = {
        { "/index.html", "text/html" },
        { "/_app/immutable/entry/start.js", "text/javascript" },
        { "/_app/immutable/assets/app.css", "text/css" },
        { "/demo-art/a.SVG", "image/svg+xml" },
        { "/fonts/x.woff2", "font/woff2" },
        { "/favicon.png", "image/png" },
        { "/NOTICES.txt", "text/plain" },
        { "/.DS_Store", "application/octet-stream" },
        { "/dir.v2/file", "application/octet-stream" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(page_mime_type(c.path), c.type);
    }
}

// The table generated from the page's build output (or the placeholder page) at build time.
TEST(StoredPage, EveryFileDecompressesAndScriptHashesMatchContent)
{
    // sodium_init returns 1 when the library is already set up, so a value of 0 or more is success
    // whichever test runs first.
    ASSERT_GE(sodium_init(), 0);
    const auto assets = page_assets();
    ASSERT_FALSE(assets.empty());
    ASSERT_NE(resolve_page_asset(assets, "/index.html"), nullptr);
    EXPECT_EQ(resolve_page_asset(assets, "/index.html")->path, "/index.html");
    const std::string_view hashes = page_script_hashes();
    for (size_t i = 0; i < assets.size(); ++i) {
        SCOPED_TRACE(assets[i].path);
        // Strictly rising paths are both sorted and free of duplicates.
        if (i > 0) {
            EXPECT_LT(assets[i - 1].path, assets[i].path);
        }
        auto response = serve_stored_page(assets[i].path);
        ASSERT_TRUE(response.has_value()) << response.error();
        // A stored path that wrongly fell back to the document would show up here.
        EXPECT_EQ(response->path, assets[i].path);
        EXPECT_EQ(response->body.size(), assets[i].size_bytes);
        if (assets[i].path.ends_with(".js")) {
            EXPECT_NE(hashes.find(sha256_source(response->body)), std::string_view::npos);
        }
    }
    auto index = serve_stored_page("/");
    ASSERT_TRUE(index.has_value());
    // Each inline script of the document (the page may have none) is admitted by its own hash.
    size_t pos = 0;
    // For "<script>x</script>" at position 0, open_end is 7 and close is 9, so the text hashed
    // starts at 8 and is one character long. The search resumes at the closing tag, which does not
    // contain "<script", so no script is met twice.
    while ((pos = index->body.find("<script", pos)) != std::string::npos) {
        const size_t open_end = index->body.find('>', pos);
        const size_t close = index->body.find("</script>", open_end);
        const std::string tag = index->body.substr(pos, open_end - pos);
        if (tag.find(" src=") == std::string::npos) {
            const std::string hash = sha256_source(index->body.substr(open_end + 1, close - open_end - 1));
            EXPECT_NE(index->content_security_policy.find(hash), std::string::npos) << hash;
        }
        pos = close;
    }
}

// The generator itself, on a small page: every file is stored, and the policy hashes cover
// each JavaScript file and each inline script (not those with a src attribute).
TEST(StoredPage, GeneratorHashesScriptFilesAndInlineScripts)
{
    ASSERT_GE(sodium_init(), 0);
    test::TempDir dir;
    const std::string inline_script = "document.documentElement.dataset.started = 1;";
    const std::string module = "export const answer = 42;\n";
    // The upper-case tag requires the generator to find script tags in either case.
    test::write_file(dir.path() / "page" / "index.html",
        "<html><head><SCRIPT>" + inline_script + "</SCRIPT><script src=\"/a.js\"></script></head></html>");
    test::write_file(dir.path() / "page" / "_app" / "a.js", module);
    test::write_file(dir.path() / "page" / "notes.txt", "plain");
    // The "out" folder is not created here, so the generator has to make it.
    const auto output = dir.path() / "out" / "page.cpp";
    const std::string command = std::string(VEXA_BINARY_DIR) + "/vexa_embed_page "
        + (dir.path() / "page").string() + " " + output.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string source = test::read_file(output);
    for (const std::string& needle : { std::string("\"/index.html\""), std::string("\"/_app/a.js\""),
             std::string("\"/notes.txt\""), sha256_source(inline_script), sha256_source(module) }) {
        EXPECT_NE(source.find(needle), std::string::npos) << needle;
    }
    EXPECT_EQ(source.find(sha256_source("")), std::string::npos) << "the script with a src is not hashed";
}

} // namespace
} // namespace vexa::app

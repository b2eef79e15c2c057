// Build-time generator: compresses every file of the page's build output with Brotli and
// writes one C++ source that holds them, with the script hashes the content security policy
// needs. Usage: vexa_embed_page <page folder> <output .cpp>. The output is rewritten only when
// its text changes, so an unchanged page costs no recompilation.
#include <algorithm>
#include <brotli/encode.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sodium.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::string brotli_compress(const std::string& input)
{
    std::string out(BrotliEncoderMaxCompressedSize(input.size()) + 64, '\0');
    size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
            reinterpret_cast<const uint8_t*>(input.data()), &out_size,
            reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

// The policy form of a script digest: 'sha256-<base64>'.
std::string script_hash(std::string_view content)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Digests of the inline scripts of an HTML document: every <script> element without a src
// attribute, hashed over its text exactly as it stands between the tags.
std::vector<std::string> inline_script_hashes(const std::string& html)
{
    std::vector<std::string> hashes;
    const std::string folded = lower(html);
    size_t pos = 0;
    while ((pos = folded.find("<script", pos)) != std::string::npos) {
        const size_t tag_end = folded.find('>', pos);
        if (tag_end == std::string::npos)
            break;
        const std::string tag = folded.substr(pos, tag_end - pos);
        const size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos)
            break;
        const bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos
            || tag.find("\nsrc=") != std::string::npos;
        if (!has_src)
            hashes.push_back(script_hash(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
        pos = close;
    }
    return hashes;
}

// Writes bytes as a string literal: printable ASCII as is, everything else as octal escapes.
// String literals compile far faster than brace-enclosed byte lists.
void write_literal(std::ostream& out, const std::string& bytes)
{
    out << '"';
    size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 100) {
            out << "\"\n\"";
            column = 0;
        }
        if (c == '"' || c == '\\' || c == '?') {
            out << '\\' << c;
            column += 2;
        } else if (c >= 0x20 && c < 0x7f) {
            out << c;
            column += 1;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out << escape;
            column += 4;
        }
    }
    out << '"';
}

std::string join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += ' ';
        out += part;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <page folder> <output.cpp>\n", argv[0]);
        return 2;
    }
    if (sodium_init() < 0)
        return 1;
    const fs::path root = argv[1];
    const fs::path output = argv[2];

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    std::vector<std::string> js_hashes;
    std::ostringstream data;
    std::ostringstream table;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string content = read_all(files[i]);
        const std::string web_path = "/" + fs::relative(files[i], root).generic_string();
        const std::string ext = lower(files[i].extension().string());
        if (ext == ".js" || ext == ".mjs")
            js_hashes.push_back(script_hash(content));
        const std::string inline_hashes
            = (ext == ".html" || ext == ".htm") ? join(inline_script_hashes(content)) : std::string();

        data << "const char DATA_" << i << "[] = ";
        write_literal(data, brotli_compress(content));
        data << ";\n";
        table << "    { ";
        write_literal(table, web_path);
        table << ", { DATA_" << i << ", sizeof DATA_" << i << " - 1 }, " << content.size() << "u, ";
        write_literal(table, inline_hashes);
        table << " },\n";
    }

    std::ostringstream out;
    out << "// Generated from the page's build output by vexa_embed_page. Do not edit.\n"
        << "#include \"app/page_assets.h\"\n\n"
        << "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\n"
        << "namespace vexa::app {\nnamespace {\n\n"
        << data.str() << "\nconst PageAsset ASSETS[] = {\n"
        << table.str() << (files.empty() ? "    {},\n" : "") << "};\n\n} // namespace\n\n"
        << "std::span<const PageAsset> page_assets()\n{\n    return { ASSETS, " << files.size()
        << "u };\n}\n\n"
        << "std::string_view page_script_hashes()\n{\n    return ";
    write_literal(out, join(js_hashes));
    out << ";\n}\n\n} // namespace vexa::app\n";

    const std::string text = out.str();
    if (fs::exists(output) && read_all(output) == text)
        return 0;
    fs::create_directories(output.parent_path());
    const fs::path temporary = output.string() + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file)
            return 1;
    }
    fs::rename(temporary, output);
    return 0;
}

// Times redaction on long texts made of the rules' own pieces, and fails on any text that costs
// more than its length: a rule that searches to the end of the text from every start takes
// seconds on a log line of a mebibyte, and no test of short rows shows it. The pieces are the
// literals the rules look for (separators, key words, stream kinds, hosts, quotes, ...), each raw,
// percent-encoded once or twice, JSON-escaped or in mixed case, with letters, digits and spaces;
// a text is a short unit of them repeated between a head and a tail, or a random sequence of a
// few of them or of all. Each text is timed at 64 KiB and 256 KiB, and one that is slow or grows
// faster than its length again at 256 KiB and 1 MiB, in the thread's CPU time, so that other
// work on the machine adds little. A text over the limit per MiB, or whose time grows well
// beyond its length, is printed with its recipe and figures and fails the run (exit 1).
// Times are only meaningful in an optimised build without sanitizers.
//
//   vexa_redact_timing [--seed N] [--seconds S] [--inputs N] [--input I] [--known N]
//                      [--limit MS] [--ratio R] [--keep-going] [--save FILE]
//
// --seed picks the run (VEXA_FUZZ_SEED; default 1), --seconds its length (VEXA_FUZZ_SECONDS;
// default 60) and --inputs a number of texts instead (VEXA_FUZZ_INPUTS). --input I times only
// the run's text I, as a failure names it. --known N first learns N secrets made of the same
// pieces (VEXA_FUZZ_KNOWN). --limit is the most ms per MiB (VEXA_FUZZ_MS_PER_MIB; default 200:
// a dense text of every rule's literals costs some 60 to 110 ms per MiB, growing with its
// length, and a busy machine adds half), --ratio the most a 1 MiB time may be of a 256 KiB one
// (default 8; 4 is linear, 16 quadratic).
// --keep-going reports every slow text instead of stopping at the first. --save FILE, with
// --input, writes that text at 1 MiB to the file.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/known_secrets.h"
#include "diagnostics/redact.h"

namespace {

using Random = std::mt19937_64;

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = 1024 * KIB;
// Below this a 1 MiB time says little about its growth: the noise of a run, and the step in
// cost where a text and its copies outgrow the processor's caches, are a good share of it.
constexpr double MIN_RATIO_MS = 20.0;

// The pieces, by what reads them.
const std::vector<std::string_view> PIECES = {
    // Addresses: schemes, separators, user parts, hosts and ports.
    "://", "http://", "https://", "rtmp://", "http:", "//", "@", ":", "u:p@", "a b:", " @", "h.example",
    "127.0.0.1", "[::1]", "[fe80::1%25lo]", "[", "]", "::1", ":8080", ":80", "8080",
    // Paths, stream kinds and media files.
    "/", "/live/", "/movie/", "/series/", "/timeshift/", "/hls/", "/play/", "live", "LIVE", "movie/", "/a/b/",
    ".ts", ".m3u8", ".mp4", ".mkv", ".mpd", "ts", "m3u", ".", "1.ts", "/1",
    // Queries, fragments and settings.
    "?", "&", "=", "#", ";", "~", "?token=", "&password=", "#=", ";key=", "~hmac=", "?md5=",
    // Key words, ours among them.
    "username", "password", "passwd", "user", "pass", "pwd", "key", "token", "api_key", "apikey",
    "access_token", "auth", "sig", "secret", "auth_key", "signature", "hmac", "x-amz-signature", "policy",
    "key-pair-id", "wmsauthsign", "wowzatokenhash", "md5", "xtream_password", "xtreamPassword", "device_key",
    "tmdbKey", "current_pin", "pin",
    // Keys in other spellings: run together, separated otherwise, encoded in part.
    "authtoken", "SESSIONTOKEN", "auth.token", "auth%5Ftoken", "%61uth_token", "session%54oken",
    // Tokens and headers: authorization of any scheme, token headers, cookies.
    "eyJ", "eyJhbGci", "Bearer ", "Basic ", "api-key", "x-api-key: ", "Authorization: ", "authorization:",
    "Proxy-Authorization: ", "Digest ", "username=\"", "response=\"", ", ", "X-Auth-Token: ", "token:",
    "-Token:", "Cookie: ", "cookie:", "Set-Cookie: ", "PHPSESSID=", "sid=", "a=1; ", "; ",
    // Quotes, brackets and JSON.
    "\"", "'", "(", ")", "<", ">", "{", "}", ",", "\"password\":\"", "\"token\":", "\\", "\\\"", "*", "!",
    "|",
    // Percent signs that start no escape, or a broken one.
    "%", "%2", "%zz", "%%",
    // Letters, digits and white space.
    "a", "Q", "x", "ab", "word", "s3cret", "1", "12", "12345", "0", " ", "  ", "\t", "\n", "\r\n",
    // Characters outside ASCII: the long s and the Kelvin sign match "s" and "k" caselessly; a
    // broken byte; a typographic mark.
    "\u017F", "\u212A", "\u00E9", "\xFF", "\u2026",
    // Literals in the order the rules read them, so that a short unit can hold a rule's start
    // and what it looks along: a host after the scheme, a user part or a port, stream paths,
    // an address inside a query value, a value with spaces, JSON fields.
    "://[", "://u@[", "://u:p@[", "@[", "]:8080/", "]/", "://h/", "://h:8080/", "/a/b/1.ts", "/live/a/b/",
    "=http://", "?url=http://", "\"token\":\"", "password=a b", " &x=1", "#key=", "~hmac=a ",
    "Cookie: a=1; sid=", "***; sid=", "Authorization: Digest a=\"", "%22token%22%3A%22", "%22a%22%3A%22",
    "\"a\":\"", "%3Bhmac%3D", "&a="
};

// Reserved characters, which encoders always encode, and the unreserved ones that some encode.
constexpr std::string_view RESERVED = ":/?#[]@!$&'()*+,;=% \"<>{}|\\^`";
constexpr std::string_view SOMETIMES_ENCODED = "~_-.";

std::size_t pick(Random& random, std::size_t count)
{
    return static_cast<std::size_t>(random() % count);
}

bool chance(Random& random, unsigned in)
{
    return pick(random, in) == 0;
}

std::string hex_escape(unsigned char c, bool upper)
{
    return upper ? fmt::format("%{:02X}", c) : fmt::format("%{:02x}", c);
}

std::string percent_encoded(Random& random, std::string_view text)
{
    const bool upper = !chance(random, 4);
    const bool all = chance(random, 4);
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool encoded = RESERVED.find(c) != std::string_view::npos || byte < 0x20 || byte >= 0x7F
            || (all && SOMETIMES_ENCODED.find(c) != std::string_view::npos);
        out += encoded ? hex_escape(byte, upper) : std::string(1, c);
    }
    return out;
}

std::string json_escaped(Random& random, std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"')
            out += chance(random, 2) ? "\\\"" : "\\u0022";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '/' && chance(random, 2))
            out += "\\/";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20)
            out += fmt::format("\\u{:04x}", byte);
        else
            out += c;
    }
    return out;
}

std::string mixed_case(Random& random, std::string text)
{
    for (char& c : text) {
        if (chance(random, 2) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            c = static_cast<char>(c ^ 0x20);
    }
    return text;
}

// One piece in one of its spellings.
std::string spelled(Random& random, std::string_view piece)
{
    std::string out(piece);
    switch (pick(random, 8)) {
    case 0:
    case 1:
        out = percent_encoded(random, piece);
        break;
    case 2:
        out = percent_encoded(random, percent_encoded(random, piece));
        break;
    case 3:
        out = json_escaped(random, piece);
        break;
    case 4:
        out = json_escaped(random, percent_encoded(random, piece));
        break;
    default:
        break;
    }
    return chance(random, 4) ? mixed_case(random, std::move(out)) : out;
}

std::vector<std::string> spelled_pieces(
    Random& random, const std::vector<std::string_view>& pieces, std::size_t least, std::size_t most)
{
    std::vector<std::string> out(least + pick(random, most - least + 1));
    for (std::string& piece : out)
        piece = spelled(random, pieces[pick(random, pieces.size())]);
    return out;
}

std::string joined(const std::vector<std::string>& pieces)
{
    std::string out;
    for (const std::string& piece : pieces)
        out += piece;
    return out;
}

// Bytes as a C string literal shows them, cut after `most`.
std::string shown(std::string_view text, std::size_t most = 160)
{
    std::string out = "\"";
    for (const char c : text.substr(0, most)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += fmt::format("\\{}", c);
        else if (byte < 0x20 || byte >= 0x7F)
            out += fmt::format("\\x{:02x}", byte);
        else
            out += c;
    }
    out += text.size() > most ? "\"..." : "\"";
    return out;
}

// How a text is made: a unit repeated between a head and a tail, or a sequence drawn from an
// alphabet of spelled pieces (a few of them, or many) by its own random numbers.
struct Recipe {
    enum class Kind { Repeated, Sequence } kind = Kind::Repeated;
    std::string head, unit, tail;
    std::vector<std::string> alphabet;
    std::uint64_t sequence_seed = 0;

    std::string text(std::size_t bytes) const
    {
        std::string out;
        out.reserve(bytes + 256);
        if (kind == Kind::Repeated) {
            out += head;
            while (out.size() < head.size() + bytes)
                out += unit;
            out += tail;
            return out;
        }
        Random random(sequence_seed);
        while (out.size() < bytes)
            out += alphabet[pick(random, alphabet.size())];
        return out;
    }

    std::string description() const
    {
        if (kind == Kind::Repeated)
            return fmt::format("head {} unit {} tail {}", shown(head), shown(unit), shown(tail));
        std::string pieces;
        for (std::size_t i = 0; i < alphabet.size() && i < 24; ++i)
            pieces += (i ? " " : "") + shown(alphabet[i], 40);
        if (alphabet.size() > 24)
            pieces += fmt::format(" ... ({} pieces)", alphabet.size());
        return fmt::format("random sequence of {}; starts {}", pieces, shown(text(160)));
    }
};

Recipe recipe_for(std::uint64_t seed, std::uint64_t input, const std::vector<std::string_view>& pieces)
{
    std::seed_seq seeds { static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
        static_cast<std::uint32_t>(input), static_cast<std::uint32_t>(input >> 32) };
    Random random(seeds);
    Recipe recipe;
    const std::size_t kind = pick(random, 10);
    if (kind < 6) {
        recipe.head = joined(spelled_pieces(random, pieces, 0, 3));
        recipe.unit = joined(spelled_pieces(random, pieces, 1, 5));
        recipe.tail = joined(spelled_pieces(random, pieces, 0, 3));
    } else {
        recipe.kind = Recipe::Kind::Sequence;
        recipe.alphabet
            = kind < 9 ? spelled_pieces(random, pieces, 2, 5) : spelled_pieces(random, pieces, 40, 80);
        recipe.sequence_seed = random();
    }
    return recipe;
}

double cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double redaction_ms(const std::string& text, int rounds = 1)
{
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const double start = cpu_ms();
        const std::string redacted = vexa::diagnostics::redact_secrets(text);
        best = std::min(best, cpu_ms() - start);
        // Keeps the call from being dropped.
        if (redacted.size() == 1 && redacted[0] == '\0')
            std::abort();
    }
    return best;
}

struct Limits {
    double ms_per_mib = 200;
    double ratio = 8;
};

// The times of one text by size, and what they break.
struct Figures {
    double ms_64k = 0, ms_256k = 0, ms_1m = 0;
    std::string fault;

    // The cost per MiB at the largest size timed.
    double ms_per_mib() const
    {
        if (ms_1m > 0)
            return ms_1m;
        if (ms_256k > 0)
            return ms_256k * 4;
        return ms_64k * 16;
    }

    std::string text() const
    {
        std::string out = fmt::format("64 KiB {:.2f} ms", ms_64k);
        if (ms_256k > 0)
            out += fmt::format(", 256 KiB {:.2f} ms (x{:.1f})", ms_256k, ms_256k / ms_64k);
        if (ms_1m > 0)
            out += fmt::format(", 1 MiB {:.2f} ms (x{:.1f})", ms_1m, ms_1m / ms_256k);
        return out;
    }
};

// Times the text at 64 KiB and 256 KiB, and one that is slow there or grows faster than its
// length again (best of three) at 256 KiB and 1 MiB, where it is judged: the longer a time, the
// less a burst of other work on the machine moves it. A text many times over the limit at a
// size is failed there, since a quadratic one would take minutes at the next.
Figures timed(const Recipe& recipe, const Limits& limits)
{
    constexpr double FAR_OVER = 4;
    Figures figures;
    const std::string small = recipe.text(64 * KIB);
    figures.ms_64k = redaction_ms(small);
    if (figures.ms_64k * 16 > FAR_OVER * limits.ms_per_mib) {
        figures.ms_64k = redaction_ms(small, 3);
        if (figures.ms_64k * 16 > FAR_OVER * limits.ms_per_mib) {
            figures.fault = fmt::format("{:.0f} ms per MiB at 64 KiB", figures.ms_64k * 16);
            return figures;
        }
    }
    const std::string middle = recipe.text(256 * KIB);
    figures.ms_256k = redaction_ms(middle);
    const bool slow = figures.ms_256k * 4 > limits.ms_per_mib / 2;
    const bool growing = figures.ms_256k > 1.0 && figures.ms_256k / figures.ms_64k > limits.ratio;
    if (!slow && !growing)
        return figures;
    figures.ms_64k = std::min(figures.ms_64k, redaction_ms(small, 3));
    figures.ms_256k = std::min(figures.ms_256k, redaction_ms(middle, 3));
    if (figures.ms_256k * 4 > FAR_OVER * limits.ms_per_mib) {
        figures.fault = fmt::format("{:.0f} ms per MiB at 256 KiB", figures.ms_256k * 4);
        return figures;
    }
    const std::string whole = recipe.text(MIB);
    figures.ms_1m = redaction_ms(whole, 3);
    const auto over = [&] { return figures.ms_1m > limits.ms_per_mib; };
    const auto steep
        = [&] { return figures.ms_1m >= MIN_RATIO_MS && figures.ms_1m / figures.ms_256k > limits.ratio; };
    // A fault is timed again before it counts, a few times a second apart: other work on the
    // machine may slow a burst of runs.
    for (int again = 0; again < 3 && (over() || steep()); ++again) {
        if (again > 0)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        figures.ms_256k = std::min(figures.ms_256k, redaction_ms(middle, 5));
        figures.ms_1m = std::min(figures.ms_1m, redaction_ms(whole, 5));
    }
    if (over())
        figures.fault = fmt::format("{:.0f} ms per MiB at 1 MiB", figures.ms_1m);
    else if (steep())
        figures.fault = fmt::format("1 MiB costs {:.1f} times 256 KiB", figures.ms_1m / figures.ms_256k);
    return figures;
}

struct Options {
    std::uint64_t seed = 1;
    double seconds = 60;
    std::optional<std::uint64_t> inputs, input;
    std::string save;
    std::size_t known = 0;
    Limits limits;
    bool keep_going = false;
};

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

std::optional<Options> options_from(int argc, char** argv)
{
    Options options;
    try {
        if (auto value = environment("VEXA_FUZZ_SEED"))
            options.seed = std::stoull(*value);
        if (auto value = environment("VEXA_FUZZ_SECONDS"))
            options.seconds = std::stod(*value);
        if (auto value = environment("VEXA_FUZZ_INPUTS"))
            options.inputs = std::stoull(*value);
        if (auto value = environment("VEXA_FUZZ_KNOWN"))
            options.known = std::stoull(*value);
        if (auto value = environment("VEXA_FUZZ_MS_PER_MIB"))
            options.limits.ms_per_mib = std::stod(*value);
        for (int i = 1; i < argc; ++i) {
            const std::string_view flag = argv[i];
            if (flag == "--keep-going") {
                options.keep_going = true;
                continue;
            }
            if (i + 1 >= argc)
                return std::nullopt;
            const std::string value = argv[++i];
            if (flag == "--seed")
                options.seed = std::stoull(value);
            else if (flag == "--seconds")
                options.seconds = std::stod(value);
            else if (flag == "--inputs")
                options.inputs = std::stoull(value);
            else if (flag == "--input")
                options.input = std::stoull(value);
            else if (flag == "--known")
                options.known = std::stoull(value);
            else if (flag == "--limit")
                options.limits.ms_per_mib = std::stod(value);
            else if (flag == "--ratio")
                options.limits.ratio = std::stod(value);
            else if (flag == "--save")
                options.save = value;
            else
                return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return options;
}

// Secrets of the same pieces, so that the texts hold some of them; they join the pieces too.
std::vector<std::string> learnt_secrets(std::uint64_t seed, std::size_t count)
{
    Random random(seed ^ 0x5EC2E75ULL);
    std::vector<std::string> secrets;
    while (secrets.size() < count) {
        std::string secret = joined(spelled_pieces(random, PIECES, 2, 6));
        if (secret.size() < 8 || secret.size() > 64)
            continue;
        vexa::diagnostics::remember_secret(secret);
        secrets.push_back(std::move(secret));
    }
    return secrets;
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = options_from(argc, argv);
    if (!parsed) {
        std::fprintf(stderr,
            "usage: %s [--seed N] [--seconds S] [--inputs N] [--input I] [--known N] [--limit MS] "
            "[--ratio R] [--keep-going] [--save FILE]\n",
            argv[0]);
        return 2;
    }
    const Options& options = *parsed;
    std::vector<std::string_view> pieces = PIECES;
    const std::vector<std::string> secrets = learnt_secrets(options.seed, options.known);
    for (std::size_t i = 0; i < secrets.size() && i < 32; ++i)
        pieces.push_back(secrets[i]);
    // Compiles the rules before the first timing.
    (void)vexa::diagnostics::redact_secrets("http://u:p@h/live/a/b/1.ts");

    const auto report = [&](std::uint64_t input, const Recipe& recipe, const Figures& figures) {
        fmt::print("input {} of seed {}: {}\n  {}\n  recipe: {}\n  again: --seed {} --input {}{}\n", input,
            options.seed, figures.fault.empty() ? "within the limits" : figures.fault, figures.text(),
            recipe.description(), options.seed, input,
            options.known ? fmt::format(" --known {}", options.known) : "");
        std::fflush(stdout);
    };
    if (options.input) {
        const Recipe recipe = recipe_for(options.seed, *options.input, pieces);
        if (!options.save.empty()) {
            const std::string text = recipe.text(MIB);
            std::FILE* file = std::fopen(options.save.c_str(), "wb");
            if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
                std::fprintf(stderr, "cannot write %s\n", options.save.c_str());
                return 2;
            }
            std::fclose(file);
        }
        const Figures figures = timed(recipe, options.limits);
        report(*options.input, recipe, figures);
        return figures.fault.empty() ? 0 : 1;
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto elapsed_s = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    std::uint64_t tried = 0, slow = 0, confirmed = 0;
    double slowest = 0, steepest = 0;
    std::uint64_t slowest_input = 0, steepest_input = 0;
    Figures slowest_figures, steepest_figures;
    double next_progress = 60;
    for (std::uint64_t input = 0;; ++input) {
        if (options.inputs ? input >= *options.inputs : elapsed_s() >= options.seconds)
            break;
        const Recipe recipe = recipe_for(options.seed, input, pieces);
        const Figures figures = timed(recipe, options.limits);
        ++tried;
        if (figures.ms_1m > 0)
            ++confirmed;
        if (figures.ms_per_mib() > slowest) {
            slowest = figures.ms_per_mib();
            slowest_input = input;
            slowest_figures = figures;
        }
        if (figures.ms_1m >= MIN_RATIO_MS && figures.ms_1m / figures.ms_256k > steepest) {
            steepest = figures.ms_1m / figures.ms_256k;
            steepest_input = input;
            steepest_figures = figures;
        }
        if (!figures.fault.empty()) {
            ++slow;
            report(input, recipe, figures);
            if (!options.keep_going)
                break;
        }
        if (elapsed_s() >= next_progress) {
            fmt::print(stderr, "{:.0f} s: {} texts, slowest {:.1f} ms per MiB (input {})\n", elapsed_s(),
                tried, slowest, slowest_input);
            next_progress += 60;
        }
    }
    fmt::print("{} texts in {:.0f} s (seed {}, {} known secrets), {} timed up to 1 MiB, {} over the limits "
               "({:.0f} ms per MiB, ratio {:.1f})\n",
        tried, elapsed_s(), options.seed, options.known, confirmed, slow, options.limits.ms_per_mib,
        options.limits.ratio);
    if (tried > 0) {
        fmt::print("slowest: {:.1f} ms per MiB\n", slowest);
        report(slowest_input, recipe_for(options.seed, slowest_input, pieces), slowest_figures);
    }
    if (steepest > 0) {
        fmt::print("steepest growth from 256 KiB to 1 MiB: x{:.2f}\n", steepest);
        report(steepest_input, recipe_for(options.seed, steepest_input, pieces), steepest_figures);
    }
    return slow == 0 ? 0 : 1;
}

#include "diagnostics/redact.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/known_secrets.h"

namespace vexa::diagnostics {
namespace {

struct Case {
    std::string_view input;
    std::string_view expected;
};

// Rows that come back unchanged are expected to be left alone without a copy.
const Case CASES[] = {
    { "", "" },
    { "plain text without credentials", "plain text without credentials" },

    // Stream paths: two segments, each ending with a slash, after one of the lower-case words.
    { "http://h.example/live/alice/s3cret/123.ts", "http://h.example/live/***/***/123.ts" },
    { "http://h.example/movie/alice/s3cret/9.mkv", "http://h.example/movie/***/***/9.mkv" },
    { "http://h.example/series/alice/s3cret/7.mp4", "http://h.example/series/***/***/7.mp4" },
    { "http://h.example/timeshift/alice/s3cret/60/2024-01-01:10-00/5.ts",
        "http://h.example/timeshift/***/***/60/2024-01-01:10-00/5.ts" },
    { "http://h.example/hls/alice/s3cret/3.m3u8", "http://h.example/hls/***/***/3.m3u8" },
    { "http://h.example/play/alice/s3cret/", "http://h.example/play/***/***/" },
    // The kind word in any case: a provider's or a user's address may spell it so.
    { "http://h.example/LIVE/alice/s3cret/123.ts", "http://h.example/LIVE/***/***/123.ts" },
    { "http://h.example/Movie/alice/s3cret/9.mkv", "http://h.example/Movie/***/***/9.mkv" },
    { "http://h.example/SERIES/alice/s3cret", "http://h.example/SERIES/***/***" },
    // Without the trailing slash the two segments may be user and password themselves.
    { "http://h.example/live/name/123.ts", "http://h.example/live/***/***" },
    { "http://h.example/live/alice/s3cret", "http://h.example/live/***/***" },
    { "url=\"http://h.example/movie/alice/s3cret\" next", "url=\"http://h.example/movie/***/***\" next" },
    { "http://h.example/live/alice/s3cret?x=1", "http://h.example/live/***/***?x=1" },
    { "http://h.example/live/alice", "http://h.example/live/alice" },
    { "http://h.example/lives/alice/s3cret/1.ts", "http://h.example/lives/alice/s3cret/1.ts" },
    // The short panel form: user and password right after the host, then the stream id.
    { "http://h.example:8080/alice/s3cret/12345.ts", "http://h.example:8080/***/***/12345.ts" },
    { "http://h.example:8080/alice/s3cret/12345", "http://h.example:8080/***/***/12345" },
    { "#EXTINF:-1,One\nhttp://h.example/alice/s3cret/7.m3u8\n",
        "#EXTINF:-1,One\nhttp://h.example/***/***/7.m3u8\n" },
    // Sentence punctuation after the id, as libmpv and the loaders write the address.
    { "Failed to open http://h.example:8080/alice/s3cret/2.ts.",
        "Failed to open http://h.example:8080/***/***/2.ts." },
    { "http://h.example:8080/alice/s3cret/2, retrying", "http://h.example:8080/***/***/2, retrying" },
    { "open http://h.example/alice/s3cret/7.m3u8: 404 Not Found",
        "open http://h.example/***/***/7.m3u8: 404 Not Found" },
    { "(http://h.example/alice/s3cret/7.mp4; http://h.example:80/bob/pw/8!)",
        "(http://h.example/***/***/7.mp4; http://h.example:80/***/***/8!)" },
    { "at http://h.example:8080/alice/s3cret/9...\n", "at http://h.example:8080/***/***/9...\n" },
    { "http://h.example/alice/s3cret/550.", "http://h.example/alice/s3cret/550." },
    { "http://h.example/alice/s3cret/", "http://h.example/alice/s3cret/" },
    // Any character that cannot continue the id ends it: a title tag's brackets, other
    // punctuation, CJK and typographic marks, and a further "/" (so an ordinary path with a
    // port and a number in third place is masked too).
    { "Now <http://h.example:8080/alice/s3cret/12345>", "Now <http://h.example:8080/***/***/12345>" },
    { "[http://h.example:8080/alice/s3cret/12345]", "[http://h.example:8080/***/***/12345]" },
    { "{http://h.example:8080/alice/s3cret/12345}", "{http://h.example:8080/***/***/12345}" },
    { "http://h.example:8080/alice/s3cret/12345|next", "http://h.example:8080/***/***/12345|next" },
    { "http://h.example:8080/alice/s3cret/12345\\x", "http://h.example:8080/***/***/12345\\x" },
    { "*http://h.example:8080/alice/s3cret/12345*", "*http://h.example:8080/***/***/12345*" },
    { "http://h.example:8080/alice/s3cret/12345/", "http://h.example:8080/***/***/12345/" },
    { "http://h.example:8080/a/b/2.0/c", "http://h.example:8080/***/***/2.0/c" },
    { "http://h.example:8080/alice/s3cret/12345\u2026", "http://h.example:8080/***/***/12345\u2026" },
    { "\u300Chttp://h.example:8080/alice/s3cret/12345\u3002",
        "\u300Chttp://h.example:8080/***/***/12345\u3002" },
    { "<http://h.example/alice/s3cret/7.ts>", "<http://h.example/***/***/7.ts>" },
    // Extensions in any case; a bracketed IPv6 host, with or without a port.
    { "http://h.example/alice/s3cret/7.TS", "http://h.example/***/***/7.TS" },
    { "http://h.example/alice/s3cret/7.M3u8", "http://h.example/***/***/7.M3u8" },
    { "http://[::1]:8080/alice/s3cret/1.ts", "http://[::1]:8080/***/***/1.ts" },
    { "http://[2001:db8::7]:8080/alice/s3cret/1", "http://[2001:db8::7]:8080/***/***/1" },
    { "http://[::1]/alice/s3cret/1.ts", "http://[::1]/***/***/1.ts" },
    { "http://bob:pw@h.example:8080/alice/s3cret/1", "http://***@h.example:8080/***/***/1" },
    { "http://bob@[::1]:8080/alice/s3cret/1", "http://***@[::1]:8080/***/***/1" },
    // A character that continues the id: not a stream address.
    { "http://h.example:8080/alice/s3cret/12345abc", "http://h.example:8080/alice/s3cret/12345abc" },
    { "http://h.example/alice/s3cret/7.tsx", "http://h.example/alice/s3cret/7.tsx" },
    { "http://h.example/alice/s3cret/7_ts", "http://h.example/alice/s3cret/7_ts" },
    { "http://h.example/a/b/c/12.ts", "http://h.example/a/b/c/12.ts" },
    { "http://h.example/alice/s3cret/name.ts", "http://h.example/alice/s3cret/name.ts" },
    // Without a port only a stream's extension tells a panel address from a service's path.
    { "http://h.example/3/movie/550", "http://h.example/3/movie/550" },
    { "http://h.example/alice/s3cret/550", "http://h.example/alice/s3cret/550" },
    // Unicode white space ends a segment, so this is not a two-segment path.
    { "/live/a\u3000b/c/d", "/live/a\u3000b/c/d" },
    // An address quoted raw, as libmpv and curl do, may hold literal spaces inside user and
    // password; a stream id after them shows where the address goes on.
    { "Failed to open http://host:1/live/al ice/PLAY pw4/5.ts",
        "Failed to open http://host:1/live/***/***/5.ts" },
    { "invalid URL: Bad path (http://host:1/live/al ice/PLAY pw4/5.ts)",
        "invalid URL: Bad path (http://host:1/live/***/***/5.ts)" },
    { "http://h.example/timeshift/al ice/s3  cret/60/2024-01-01:10-00/5.ts",
        "http://h.example/timeshift/***/***/60/2024-01-01:10-00/5.ts" },
    { "Failed to open http://h.example:8080/al ice/s3 cret/2.ts.",
        "Failed to open http://h.example:8080/***/***/2.ts." },
    { "open http://h.example/al ice/s3 cret/7.m3u8: 404", "open http://h.example/***/***/7.m3u8: 404" },
    // A segment may start with a space, in the stream path and in the short form; libmpv's and
    // curl's texts as they quote such an address (curl's with and without a scheme).
    { "/live/ USER X/PASS X/5.ts", "/live/***/***/5.ts" },
    { "http://host:8080/live/ USER X/PASS X/5.ts", "http://host:8080/live/***/***/5.ts" },
    { "Failed to open http://127.0.0.1:9/live/ USER X/PASS X/5.ts.",
        "Failed to open http://127.0.0.1:9/live/***/***/5.ts." },
    { "invalid URL: Bad path (http://127.0.0.1:9/live/ USER X/PASS X/5.ts)",
        "invalid URL: Bad path (http://127.0.0.1:9/live/***/***/5.ts)" },
    { "invalid URL: Bad scheme (/live/ USER X/PASS X/5.ts)", "invalid URL: Bad scheme (/live/***/***/5.ts)" },
    { "/timeshift/al ice/  s3 cret/60/2024-01-01:10-00/5.ts", "/timeshift/***/***/60/2024-01-01:10-00/5.ts" },
    { "http://h.example:8080/ USER X/PASS X/2.ts", "http://h.example:8080/***/***/2.ts" },
    // A bracket inside a later word of a segment is the password's; one that starts a word is
    // prose's.
    { "Failed to open http://127.0.0.1:9/live/U X/PW Y(1)/1.ts.",
        "Failed to open http://127.0.0.1:9/live/***/***/1.ts." },
    { "invalid URL: Bad path (http://127.0.0.1:9/live/U X/PW Y(1)/1.ts)",
        "invalid URL: Bad path (http://127.0.0.1:9/live/***/***/1.ts)" },
    { "Failed to open http://127.0.0.1:9/live/a\tb/PW\tY/5.ts.",
        "Failed to open http://127.0.0.1:9/live/***/***/5.ts." },
    // A password that ends the address at the end of the line, as libmpv and curl quote it:
    // libmpv's closing "." may be the password's, curl's bracket stays.
    { "Opening http://127.0.0.1:9/live/U X/PW Y", "Opening http://127.0.0.1:9/live/***/***" },
    { "Failed to open http://127.0.0.1:9/live/U X/PW Y.", "Failed to open http://127.0.0.1:9/live/***/***" },
    { "invalid URL: Bad path (http://127.0.0.1:9/live/U X/PW Y)",
        "invalid URL: Bad path (http://127.0.0.1:9/live/***/***)" },
    { "invalid URL: Bad path (http://127.0.0.1:9/live/alice/s3cret)",
        "invalid URL: Bad path (http://127.0.0.1:9/live/***/***)" },
    { "Failed to open http://127.0.0.1:9/live/ U X/ PW Y\nnext",
        "Failed to open http://127.0.0.1:9/live/***/***\nnext" },
    // Without an address, a stream path with spaces needs its file; prose may hold the word.
    { "we go /live/ at 9/10/11 tonight", "we go /live/ at 9/10/11 tonight" },
    { "see /live/ USER X/PASS X/5.tsx", "see /live/ USER X/PASS X/5.tsx" },
    // Prose with the word and spaces is no address with spaces in it.
    { "going live / back at 9/10 pm / 11", "going live / back at 9/10 pm / 11" },
    { "see /live/ news at 9 / 10 / 11", "see /live/ news at 9 / 10 / 11" },
    { "Live now: http://h.example/live/ is up / see 2/3",
        "Live now: http://h.example/live/ is up / see 2/3" },
    { "http://h.example/live/news and more/later today/",
        "http://h.example/live/news and more/later today/" },
    { "watch http://h.example:80/a.mp4 (part 3/4/5), then 6/7/8",
        "watch http://h.example:80/a.mp4 (part 3/4/5), then 6/7/8" },

    // Credential query values: the key keeps its spelling, the value becomes ***.
    { "get.php?username=alice&password=s3cret&type=m3u_plus",
        "get.php?username=***&password=***&type=m3u_plus" },
    { "x?PASSWORD=Secret", "x?PASSWORD=***" },
    { "x?Token=abc&KEY=def&pwd=g&pass=h&user=i", "x?Token=***&KEY=***&pwd=***&pass=***&user=***" },
    { "x?password=&user=bob", "x?password=&user=***" },
    { "x?passphrase=abc", "x?passphrase=abc" },
    // At the start of the text or after ";" or "#", a key is a credential key too.
    { "password=abc and user=bob", "password=*** and user=bob" },
    { "a=1; token=abc;b=2", "a=1; token=***;b=2" },
    { "http://h/cb#access_token=abc&state=1", "http://h/cb#access_token=***&state=1" },
    { "mypassword=abc", "mypassword=abc" },
    // Further credential keys, also percent-encoded inside another address.
    { "x?api_key=a&apikey=b&access_token=c&auth=d&sig=e&secret=f&passwd=g",
        "x?api_key=***&apikey=***&access_token=***&auth=***&sig=***&secret=***&passwd=***" },
    { "x?api%5Fkey=a&API_KEY=b", "x?api%5Fkey=***&API_KEY=***" },
    { "go?next=http%3A%2F%2Fh%2Fget.php%3Fusername%3Dalice%26password%3Ds3cret%26type%3Dm3u",
        "go?next=http%3A%2F%2Fh%2Fget.php%3Fusername%3D***%26password%3D***%26type%3Dm3u" },
    { "x?signal=1&authority=2", "x?signal=1&authority=2" },
    // A key in any spelling: words run together, in any case, encoded in part.
    { "x?authtoken=a1&accesstoken=b2&SESSIONTOKEN=c3", "x?authtoken=***&accesstoken=***&SESSIONTOKEN=***" },
    { "x?auth%5Ftoken=a1&%61uth_token=b2&session%54oken=c3&Auth.Token=d4",
        "x?auth%5Ftoken=***&%61uth_token=***&session%54oken=***&Auth.Token=***" },
    { "go?next=%26auth%5Ftoken%3Dabc%26a%3D1", "go?next=%26auth%5Ftoken%3D***%26a%3D1" },
    { "x?token%20type=bearer&tokenizer=1&authority=2", "x?token%20type=bearer&tokenizer=1&authority=2" },
    { "the authtoken=abc was sent", "the authtoken=abc was sent" },
    // The keys of signed addresses, as libmpv and its demuxers quote them.
    { "Opening http://127.0.0.1:9/a.m3u8?auth_key=1700000000-0-0-0123abcd",
        "Opening http://127.0.0.1:9/a.m3u8?auth_key=***" },
    { "Failed to open http://127.0.0.1:9/a.m3u8?hdnts=exp=1;acl=/*;hmac=0123abcd.",
        "Failed to open http://127.0.0.1:9/a.m3u8?hdnts=exp=1;acl=/*;hmac=***" },
    { "http://b.example/x.ts?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIA%2F20240101%2Fus-east-1"
      "%2Fs3%2Faws4_request&X-Amz-Date=20240101T000000Z&X-Amz-SignedHeaders=host"
      "&X-Amz-Security-Token=FwoGZ&X-Amz-Signature=f00d",
        "http://b.example/x.ts?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=***"
        "&X-Amz-Date=20240101T000000Z&X-Amz-SignedHeaders=host&X-Amz-Security-Token=***&X-Amz-Signature=**"
        "*" },
    { "[ffmpeg/demuxer] hls: Opening 'http://c.example/1.ts?Policy=eyJTdGF0ZW1lbnQiOlt7fV19&Signature=a~b-c_"
      "&Key-Pair-Id=APKA0123' for reading",
        "[ffmpeg/demuxer] hls: Opening 'http://c.example/1.ts?Policy=***&Signature=***&Key-Pair-Id=***' for "
        "reading" },
    { "http://w.example/live/ch.m3u8?wmsAuthSign=c2VydmVyX3RpbWU9&sig=ab&signature=cd",
        "http://w.example/live/ch.m3u8?wmsAuthSign=***&sig=***&signature=***" },
    { "x?signatures=1&policy_id=2&hmacs=3&key-pair=4", "x?signatures=1&policy_id=2&hmacs=3&key-pair=4" },
    // "~" separates a token's fields by default, also in its percent-encoded form, where "~" may
    // be encoded too.
    { "Opening http://127.0.0.1:9/a.m3u8?hdnts=exp=1700000000~acl=/*~hmac=0123abcd",
        "Opening http://127.0.0.1:9/a.m3u8?hdnts=exp=1700000000~acl=/*~hmac=***" },
    { "Failed to open http://127.0.0.1:9/a.m3u8?__hdnea__=st=1~exp=2~acl=/*~hmac=0123abcd.",
        "Failed to open http://127.0.0.1:9/a.m3u8?__hdnea__=st=1~exp=2~acl=/*~hmac=***" },
    { "Opening http://127.0.0.1:9/a.m3u8?hdnts=exp%3D1~acl%3D%2F*~hmac%3D0123abcd",
        "Opening http://127.0.0.1:9/a.m3u8?hdnts=exp%3D1~acl%3D%2F*~hmac%3D***" },
    { "Opening http://127.0.0.1:9/a.m3u8?hdnts=exp%3D1%7Eacl%3D%2F*%7Ehmac%3D0123abcd",
        "Opening http://127.0.0.1:9/a.m3u8?hdnts=exp%3D1%7Eacl%3D%2F*%7Ehmac%3D***" },
    { "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
      "(http://127.0.0.1:9/a.m3u8?hdnts=exp=1700000000~acl=/*~hmac=0123abcd)",
        "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
        "(http://127.0.0.1:9/a.m3u8?hdnts=exp=1700000000~acl=/*~hmac=***)" },
    { "x?a=1~b=2~hmacs=3 and ~5 min", "x?a=1~b=2~hmacs=3 and ~5 min" },
    // Signed storage addresses, an API key in a query, a media server's token hash and a secure
    // link's "md5", which is a credential only as a query key.
    { "Opening http://127.0.0.1:9/x.ts?X-Goog-Algorithm=GOOG4-RSA-SHA256&X-Goog-Credential=svc%40p.iam."
      "gserviceaccount.com%2F20240101%2Fauto%2Fstorage%2Fgoog4_request&X-Goog-Date=20240101T000000Z"
      "&X-Goog-Expires=900&X-Goog-SignedHeaders=host&X-Goog-Signature=0123abcd",
        "Opening http://127.0.0.1:9/x.ts?X-Goog-Algorithm=GOOG4-RSA-SHA256&X-Goog-Credential=***"
        "&X-Goog-Date=20240101T000000Z&X-Goog-Expires=900&X-Goog-SignedHeaders=host&X-Goog-Signature=***" },
    { "Opening http://127.0.0.1:9/x.m3u8?api-key=0123abcd&API-KEY=x",
        "Opening http://127.0.0.1:9/x.m3u8?api-key=***&API-KEY=***" },
    { "Opening http://127.0.0.1:1935/vod/_definst_/mp4:clip.mp4/playlist.m3u8?wowzatokenstarttime=1"
      "&wowzatokenendtime=2&wowzatokenhash=AbC-1_x=",
        "Opening http://127.0.0.1:1935/vod/_definst_/mp4:clip.mp4/playlist.m3u8?wowzatokenstarttime=1"
        "&wowzatokenendtime=2&wowzatokenhash=***" },
    { "Failed to open http://127.0.0.1:9/s/video.mp4?md5=AbCdEf012_-x&expires=1700000000.",
        "Failed to open http://127.0.0.1:9/s/video.mp4?md5=***&expires=1700000000." },
    { "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
      "(http://127.0.0.1:9/s/video.mp4?expires=1700000000&md5=AbCdEf012_-x)",
        "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
        "(http://127.0.0.1:9/s/video.mp4?expires=1700000000&md5=***)" },
    { "go?next=%26md5%3Dabc%26a%3D1", "go?next=%26md5%3D***%26a%3D1" },
    { "md5=d41d8cd98f00b204e9800998ecf8427e", "md5=d41d8cd98f00b204e9800998ecf8427e" },
    { "checksum md5=d41d8 ok; file;md5=1 #md5=2", "checksum md5=d41d8 ok; file;md5=1 #md5=2" },
    { "x?md5sum=1&api-keys=2&x-goog-date=4", "x?md5sum=1&api-keys=2&x-goog-date=4" },
    // An encoded "&" inside a value after a literal separator belongs to the secret (an
    // Xtream password is sent percent-encoded).
    { "http://h/player_api.php?username=a%40b&password=p%26q%20r&action=get_live_streams",
        "http://h/player_api.php?username=***&password=***&action=get_live_streams" },
    // A password sent unencoded with "&" or spaces in it: the value runs to the next pair.
    { "get.php?username=alice&password=p&ss&type=m3u_plus",
        "get.php?username=***&password=***&type=m3u_plus" },
    { "get.php?username=al ice&password=p ss w&type=m3u_plus",
        "get.php?username=***&password=***&type=m3u_plus" },
    // However many words the password has.
    { "get.php?username=alice&password=a b c d e f g h i j&type=m3u_plus",
        "get.php?username=***&password=***&type=m3u_plus" },
    { "get.php?username=alice&password=a b c d e f g h i j k&type=m3u_plus",
        "get.php?username=***&password=***&type=m3u_plus" },
    { "get.php?username=alice&password=a b c d e f g h i j k l m n o p q r s t u v w x y z&type=m",
        "get.php?username=***&password=***&type=m" },
    { "x?token=abc and then a few more words but never a pair",
        "x?token=*** and then a few more words but never a pair" },
    { "x?token=abc def", "x?token=*** def" },
    { "x?token=abc then see http://h/?a=1&b=2", "x?token=*** then see http://h/?a=1&b=2" },
    { "x?token=abc\u00A0def", "x?token=***\u00A0def" },
    { "url=\"http://h/get.php?username=alice&password=s3cret\" next",
        "url=\"http://h/get.php?username=***&password=***\" next" },
    { "url='http://h/?token=abc'", "url='http://h/?token=***'" },
    { "(see http://h/?token=abc)", "(see http://h/?token=***)" },
    // The application's own setting and form names.
    { "xtream_server=http%3A%2F%2Fh&xtream_username=alice&xtream_password=s3cret",
        "xtream_server=http%3A%2F%2Fh&xtream_username=***&xtream_password=***" },
    { "saving xtream_password=s3cret now", "saving xtream_password=*** now" },
    { "XTREAM_PASSWORD=s3cret", "XTREAM_PASSWORD=***" },
    { "x?opensubtitles_api_key=k&default_tmdb_token=t&default_tmdb_api_key=u",
        "x?opensubtitles_api_key=***&default_tmdb_token=***&default_tmdb_api_key=***" },
    { "device_key=ABCD2345 tmdb_key=0123abcd xtreamPassword=pw",
        "device_key=*** tmdb_key=*** xtreamPassword=***" },
    { "go?next=%26xtream_password%3Ds3cret%26a%3D1", "go?next=%26xtream_password%3D***%26a%3D1" },
    // Names that only end like one hold no credential.
    { "item_key=movie:1&cache_key=x;sort_key=2", "item_key=movie:1&cache_key=x;sort_key=2" },
    { "mypassword=abc xtreampassword=abc", "mypassword=abc xtreampassword=abc" },
    // Broken UTF-8 around a secret must not stop the masking.
    { "\xff\xfe?token=abc", "\xff\xfe?token=***" },

    // User and password in addresses.
    { "http://alice:s3cret@h.example/path", "http://***@h.example/path" },
    { "http://h.example:8080/path", "http://h.example:8080/path" },
    // A user name or token alone before "@" is a credential too.
    { "http://alice@h.example/path", "http://***@h.example/path" },
    { "http://0123abcd@h.example:8080/x", "http://***@h.example:8080/x" },
    // Passwords holding a space, "@" or a quote end at the last "@" before the host.
    { "http://alice:pa ss@h.example/x", "http://***@h.example/x" },
    { "http://alice:p@ss@h.example/x", "http://***@h.example/x" },
    { "http://alice:pa\"ss@h.example/x", "http://***@h.example/x" },
    { "http://alice:s3cret@h.example", "http://***@h.example" },
    { "rtsp://p@ss@127.0.0.1:9/x", "rtsp://***@127.0.0.1:9/x" },
    { "mail bob@h.example or see http://h.example/a@b", "mail bob@h.example or see http://h.example/a@b" },
    { "rtmp://alice:p:w@h.example/", "rtmp://***@h.example/" },
    // A raw "@" in the user name, as a mail address for a login.
    { "http://alice@corp:Pw0rdRaw@h/v.mkv", "http://***@h/v.mkv" },
    { "Failed to open http://alice@corp.example:Pw0rdRaw@127.0.0.1:9/v.mkv.",
        "Failed to open http://***@127.0.0.1:9/v.mkv." },
    // A user part with spaces, or spaces before the "@", as libmpv and curl quote them.
    { "http://al ice:pw@h.example/x", "http://***@h.example/x" },
    { "http://pw @h.example/x", "http://***@h.example/x" },
    { "http://al ice@h.example:8080/x", "http://***@h.example:8080/x" },
    { "http://al  ice:p w @h.example", "http://***@h.example" },
    { "http://al ice: pw@h.example/x", "http://***@h.example/x" },
    { "Failed to open http://al ice:pw@127.0.0.1:9/x.ts.", "Failed to open http://***@127.0.0.1:9/x.ts." },
    { "Failed to open http://pw @127.0.0.1:9/x.ts.", "Failed to open http://***@127.0.0.1:9/x.ts." },
    { "invalid URL: Bad user (http://al ice:pw@127.0.0.1:9/x.ts)",
        "invalid URL: Bad user (http://***@127.0.0.1:9/x.ts)" },
    { "http://al ice:pw@h.example:8080/live/ USER X/PASS X/5", "http://***@h.example:8080/live/***/***/5" },
    // Commas, tabs and brackets in a user part that a password follows.
    { "Failed to open http://a, b:PW@127.0.0.1:9/x.ts.", "Failed to open http://***@127.0.0.1:9/x.ts." },
    { "Opening http://a\tb:PW@127.0.0.1:9/x.ts", "Opening http://***@127.0.0.1:9/x.ts" },
    { "Failed to open http://al(ice) x:PW@127.0.0.1:9/x.ts.", "Failed to open http://***@127.0.0.1:9/x.ts." },
    { "invalid URL: Bad user (http://a, b:PW@127.0.0.1:9/x.ts)",
        "invalid URL: Bad user (http://***@127.0.0.1:9/x.ts)" },
    { "invalid URL: Bad user (http://al(ice) x:PW@127.0.0.1:9/x.ts)",
        "invalid URL: Bad user (http://***@127.0.0.1:9/x.ts)" },
    { "Failed to open http://u x:PW@127.0.0.1:9.", "Failed to open http://***@127.0.0.1:9." },
    // Without a colon, words before an "@" are prose unless the host goes on as an address's.
    { "see http://h.example and mail bob@h.example", "see http://h.example and mail bob@h.example" },
    { "see http://h.example and mail bob@h.example today",
        "see http://h.example and mail bob@h.example today" },
    { "see http://h.example or write to name @ h.example/help",
        "see http://h.example or write to name @ h.example/help" },
    { "see http://h.example, mail bob@h.example/help", "see http://h.example, mail bob@h.example/help" },
    { "http://h.example @ 9pm", "http://h.example @ 9pm" },
    // Nor after prose's colon, unless the host goes on; a second address's scheme is no colon
    // of a user part.
    { "http://h.example is down: mail bob@h.example", "http://h.example is down: mail bob@h.example" },
    { "http://h.example is down: back @ noon", "http://h.example is down: back @ noon" },
    { "see http://h.example or http://bob:pw@h.example/x", "see http://h.example or http://***@h.example/x" },
    { "see http://h.example or http://al ice:pw@h.example/x",
        "see http://h.example or http://***@h.example/x" },
    // A "/" in the password; digits after the host's colon are a port, not a password.
    { "http://alice:pa/ss@h.example/x", "http://***@h.example/x" },
    { "http://alice:a/b/c@h.example:8080/live.ts", "http://***@h.example:8080/live.ts" },
    { "http://h.example:8080/path/a@b", "http://h.example:8080/path/a@b" },
    { "see http://h.example/x and mail a/b@h.example", "see http://h.example/x and mail a/b@h.example" },
    // Each address on its own: a port followed by white space ends its address, and a
    // password never runs into the next address's scheme.
    { "see http://h.example:8080 and http://bob:pw@h/x", "see http://h.example:8080 and http://***@h/x" },
    { "http://127.0.0.1:8765/live/ch1.ts, http://127.0.0.1:8765 (x@y) and http://127.0.0.1:8765/live/ch3.ts",
        "http://127.0.0.1:8765/live/ch1.ts, http://127.0.0.1:8765 (x@y) and "
        "http://127.0.0.1:8765/live/ch3.ts" },
    { "http://127.0.0.1:8765 - http://127.0.0.1:8765/live/ch2.ts x@y/z = http://127.0.0.1:8765",
        "http://127.0.0.1:8765 - http://127.0.0.1:8765/live/ch2.ts x@y/z = http://127.0.0.1:8765" },
    { "http://h.example:8080 ok: http://PW@127.0.0.1:9/x and http://u x:PW@h/x.ts",
        "http://h.example:8080 ok: http://***@127.0.0.1:9/x and http://***@h/x.ts" },
    { "http://a:b c http://d@h/x", "http://a:b c http://***@h/x" },
    { "see http://h.example:8080 and http://h.example:8081, mail bob@h.example",
        "see http://h.example:8080 and http://h.example:8081, mail bob@h.example" },
    { "http://h.example:8080: refused, mail bob@h.example/help",
        "http://h.example:8080: refused, mail bob@h.example/help" },
    // Digits and a space after the colon are a password when an "@" comes in the next word.
    { "http://u:1234 5@h.example/x", "http://***@h.example/x" },
    // A bracketed IPv6 host with a zone id, encoded ("%25") or not, as libmpv and curl quote it.
    { "Opening http://alice:s3cret@[fe80::1%25lo]:9/a.ts", "Opening http://***@[fe80::1%25lo]:9/a.ts" },
    { "Failed to open http://alice:s3cret@[::1%25lo]:9.", "Failed to open http://***@[::1%25lo]:9." },
    { "Failed to connect to fe80::1 port 9 after 0 ms: Couldn't connect to server "
      "(http://alice:s3cret@[fe80::1%25lo]:9/a.ts)",
        "Failed to connect to fe80::1 port 9 after 0 ms: Couldn't connect to server "
        "(http://***@[fe80::1%25lo]:9/a.ts)" },
    { "invalid URL: Bad password (http://alice:s3 cret@[fe80::1%25lo]:9/a.ts)",
        "invalid URL: Bad password (http://***@[fe80::1%25lo]:9/a.ts)" },
    { "Opening http://alice:s3cret@[fe80::1%lo]:9/a.ts", "Opening http://***@[fe80::1%lo]:9/a.ts" },
    { "Opening http://s3cret@[fe80::1%25lo]:9/a.ts", "Opening http://***@[fe80::1%25lo]:9/a.ts" },
    { "tcp: Connection to tcp://[fe80::1%lo]:9 failed: Network is unreachable",
        "tcp: Connection to tcp://[fe80::1%lo]:9 failed: Network is unreachable" },
    // An address passed percent-encoded inside another's query: its user part, stream path and
    // short panel form, as libmpv and curl quote the outer address.
    { "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Falice%3As3cret%40h2%2Fx.ts",
        "Opening http://127.0.0.1:9/play?url=http%3A%2F%2F***%40h2%2Fx.ts" },
    { "Failed to open http://127.0.0.1:9/play?url=http%3A%2F%2Falice%3As3cret%40h2.",
        "Failed to open http://127.0.0.1:9/play?url=http%3A%2F%2F***%40h2." },
    { "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
      "(http://127.0.0.1:9/play?url=http%3A%2F%2Falice%3As3cret%40h2%2Fx.ts)",
        "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
        "(http://127.0.0.1:9/play?url=http%3A%2F%2F***%40h2%2Fx.ts)" },
    { "Opening http://127.0.0.1:9/play?url=http%3a%2f%2falice%3as3cret%40h2%2fx.ts&b=1",
        "Opening http://127.0.0.1:9/play?url=http%3a%2f%2f***%40h2%2fx.ts&b=1" },
    { "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Fs3cret%40h2%2Fx.ts",
        "Opening http://127.0.0.1:9/play?url=http%3A%2F%2F***%40h2%2Fx.ts" },
    { "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Falice%3Ap%40s3cret%40h2%3A8080%2Fx.ts",
        "Opening http://127.0.0.1:9/play?url=http%3A%2F%2F***%40h2%3A8080%2Fx.ts" },
    { "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Falice%3As3cret%40%5Bfe80%3A%3A1%2525lo%5D%3A9%2Fx.ts",
        "Opening http://127.0.0.1:9/play?url=http%3A%2F%2F***%40%5Bfe80%3A%3A1%2525lo%5D%3A9%2Fx.ts" },
    { "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%3A8080%2Flive%2Falice%2Fs3cret%2F1.ts",
        "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%3A8080%2Flive%2F***%2F***%2F1.ts" },
    { "Failed to open http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%2Flive%2Falice%2Fs3cret.",
        "Failed to open http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%2Flive%2F***%2F***" },
    { "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
      "(http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%2Flive%2Falice%2Fs3cret)",
        "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
        "(http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%2Flive%2F***%2F***)" },
    { "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%2Flive%2Falice%2Fs3cret&x=1",
        "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%2Flive%2F***%2F***&x=1" },
    { "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%3A8080%2Falice%2Fs3cret%2F12345.ts",
        "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%3A8080%2F***%2F***%2F12345.ts" },
    { "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%2Falice%2Fs3cret%2F7.m3u8",
        "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%2F***%2F***%2F7.m3u8" },
    { "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Falice%3As3cret%40h2%3A8080"
      "%2Flive%2Falice%2Fs3cret%2F1.ts",
        "Opening http://127.0.0.1:9/play?url=http%3A%2F%2F***%40h2%3A8080%2Flive%2F***%2F***%2F1.ts" },
    // A bracketed IPv6 host of an encoded address: with a port or none, a zone, escapes in
    // lower case, after a user part, and as long as such a host gets (all of its groups, an
    // IPv4 tail and a zone of the longest interface name).
    { "go?url=http%3A%2F%2F%5B%3A%3A1%5D%3A8080%2Falice%2Fs3cret%2F1.ts",
        "go?url=http%3A%2F%2F%5B%3A%3A1%5D%3A8080%2F***%2F***%2F1.ts" },
    { "go?url=http%3A%2F%2F%5B2001%3Adb8%3A%3A7%5D%2Falice%2Fs3cret%2F7.m3u8",
        "go?url=http%3A%2F%2F%5B2001%3Adb8%3A%3A7%5D%2F***%2F***%2F7.m3u8" },
    { "go?url=http%3a%2f%2f%5bfe80%3a%3a1%2525eth0%5d%3a9%2falice%2fs3cret%2f1",
        "go?url=http%3a%2f%2f%5bfe80%3a%3a1%2525eth0%5d%3a9%2f***%2F***%2F1" },
    { "go?url=http%3A%2F%2Fbob%40%5B%3A%3A1%5D%3A8080%2Falice%2Fs3cret%2F1",
        "go?url=http%3A%2F%2F***%40%5B%3A%3A1%5D%3A8080%2F***%2F***%2F1" },
    { "go?url=http%3A%2F%2Fs3cret%40%5B%3A%3A1%5D", "go?url=http%3A%2F%2F***%40%5B%3A%3A1%5D" },
    { "go?url=http%3A%2F%2Falice%3As3cret%40%5Bffff%3Affff%3Affff%3Affff%3Affff%3Affff%3A255.255.255.255"
      "%2525abcdefghijklmno%5D%3A9%2Fx.ts",
        "go?url=http%3A%2F%2F***%40%5Bffff%3Affff%3Affff%3Affff%3Affff%3Affff%3A255.255.255.255"
        "%2525abcdefghijklmno%5D%3A9%2Fx.ts" },
    { "go?url=http%3A%2F%2F%5Bffff%3Affff%3Affff%3Affff%3Affff%3Affff%3A255.255.255.255"
      "%2525abcdefghijklmno%5D%3A9%2Falice%2Fs3cret%2F1",
        "go?url=http%3A%2F%2F%5Bffff%3Affff%3Affff%3Affff%3Affff%3Affff%3A255.255.255.255"
        "%2525abcdefghijklmno%5D%3A9%2F***%2F***%2F1" },
    // ... and encoded addresses that hold none.
    { "go?url=http%3A%2F%2F%5B%3A%3A1%2Falice%2Fs3cret%2F1.ts",
        "go?url=http%3A%2F%2F%5B%3A%3A1%2Falice%2Fs3cret%2F1.ts" },
    { "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%2F3%2Fmovie%2F550",
        "Opening http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%2F3%2Fmovie%2F550" },
    { "go?next=http%3A%2F%2Fh.example%2Fpath%2Fa%40b and mail%40h.example",
        "go?next=http%3A%2F%2Fh.example%2Fpath%2Fa%40b and mail%40h.example" },
    { "go?next=http%3A%2F%2Fh.example%3A8080%2Fpath%2Fa%40b",
        "go?next=http%3A%2F%2Fh.example%3A8080%2Fpath%2Fa%40b" },

    // JSON web tokens.
    { "Bearer eyJhbGciOi.eyJzdWIiOi.SflKxwRJSM", "Bearer eyJ***" },
    { "eyJabcd.efgh. trailing", "eyJ*** trailing" },
    { "eyJabc.efgh.ijkl", "eyJabc.efgh.ijkl" },
    { "eyJabcd.efg.ijkl", "eyJabcd.efg.ijkl" },
    { "EYJabcd.efgh.ijkl", "EYJabcd.efgh.ijkl" },

    // Authorization header values.
    { "Authorization: Bearer abcdef0123456789", "Authorization: Bearer ***" },
    // A catalogue service's key as the last query pair.
    { "http://h/3/movie/1?language=en-US&api_key=0123456789abcdef",
        "http://h/3/movie/1?language=en-US&api_key=***" },
    { "Authorization: Basic YWxpY2U6czNjcmV0", "Authorization: Basic ***" },
    { "Basic YWxpY2U6czNjcmV0\nnext", "Basic ***\nnext" },
    { "a basic idea", "a basic idea" },
    // Key headers.
    { "x-api-key: 0123456789abcdef", "x-api-key: ***" },
    { "X-Api-Key:abc\nAccept: */*", "X-Api-Key:***\nAccept: */*" },
    { "api-key: abc, next", "api-key: ***, next" },
    // Authorization headers of every scheme, in any case; the scheme stays.
    { "Authorization: bearer HdrBearer0123456", "Authorization: bearer ***" },
    { "authorization: Token abc", "authorization: Token ***" },
    { "Authorization: Digest username=\"bob\", realm=\"x\", nonce=\"n1\", uri=\"/a\", "
      "response=\"6629fae49393a05397450978507c4ef1\"",
        "Authorization: Digest ***" },
    { "Proxy-Authorization: Basic YWxpY2U6czNjcmV0", "Proxy-Authorization: Basic ***" },
    { "Authorization: AWS4-HMAC-SHA256 Credential=AKIA/20240101/s3, SignedHeaders=host, Signature=f00d",
        "Authorization: AWS4-HMAC-SHA256 ***" },
    { "X-Emby-Authorization: MediaBrowser Client=\"Vexa\", Token=\"abc\"",
        "X-Emby-Authorization: MediaBrowser ***" },
    { "Authorization: 0123abcd", "Authorization: ***" },
    { "> Authorization: Bearer abc\r\n> Accept: */*", "> Authorization: Bearer ***\r\n> Accept: */*" },
    { R"(["Authorization: bearer abc","Accept: */*"])", R"(["Authorization: bearer ***","Accept: */*"])" },
    { "Authorization failed: bad token", "Authorization failed: bad token" },
    // Token headers by their name in any spelling; a name of one word only at a line's start.
    { "X-Auth-Token: HdrXAuth0k3n", "X-Auth-Token: ***" },
    { "x-plex-token:abc, X_Access_Token: def", "x-plex-token:***, X_Access_Token: ***" },
    { "Token: abc\ntoken: def", "Token: ***\ntoken: ***" },
    { "the session token: expired; retry", "the session token: expired; retry" },
    { "Failed to get token: Network error", "Failed to get token: Network error" },
    { "X-Request-Id: 12345, Accept: */*", "X-Request-Id: 12345, Accept: */*" },
    // Session and login cookies; the header's other cookies and attributes stay.
    { "Cookie: PHPSESSID=HdrPhpSess22", "Cookie: PHPSESSID=***" },
    { "cookie: lang=en; JSESSIONID=abc123; theme=dark; sessionid=x9",
        "cookie: lang=en; JSESSIONID=***; theme=dark; sessionid=***" },
    { "Set-Cookie: session=abcdef123; Path=/; HttpOnly", "Set-Cookie: session=***; Path=/; HttpOnly" },
    { "SET-COOKIE: connect.sid=s%3Aabc.def; Expires=Wed, 21 Oct 2026 07:28:00 GMT",
        "SET-COOKIE: connect.sid=***; Expires=Wed, 21 Oct 2026 07:28:00 GMT" },
    { "Cookie: lang=en; theme=dark", "Cookie: lang=en; theme=dark" },
    { "cookie jar: sess=1", "cookie jar: sess=1" },

    // JSON fields.
    { R"({"username":"alice","password":"s3 \"cret","x":1})",
        R"({"username":"***","password":"***","x":1})" },
    { R"({"token" : "abc", "name":"n"})", R"({"token" : "***", "name":"n"})" },
    { R"({"password":null})", R"({"password":null})" },
    { R"({"xtreamServer":"http://h","xtreamUsername":"alice","xtreamPassword":"s3 cret"})",
        R"({"xtreamServer":"http://h","xtreamUsername":"***","xtreamPassword":"***"})" },
    { R"({"xtream_username":"alice","xtream_password":"s3cret"})",
        R"({"xtream_username":"***","xtream_password":"***"})" },
    { R"({"tmdbKey":"0123abcd","deviceKey":"ABCD2345","opensubtitles_api_key":"k","canonical_key":"C"})",
        R"({"tmdbKey":"***","deviceKey":"***","opensubtitles_api_key":"***","canonical_key":"***"})" },
    { R"({"device_key":"\"ABCD2345\"","pin":"1234","current_pin":"0000","has_pin":true})",
        R"({"device_key":"***","pin":"***","current_pin":"***","has_pin":true})" },
    { R"({"selectedKey":"a","item_key":"movie:1","liveGroupKey":"g","hasPin":true})",
        R"({"selectedKey":"a","item_key":"movie:1","liveGroupKey":"g","hasPin":true})" },
    // Field names in any spelling, and JSON passed percent-encoded in a query.
    { R"({"authtoken":"a1","Auth-Token":"b2","SESSION_TOKEN":"c3"})",
        R"({"authtoken":"***","Auth-Token":"***","SESSION_TOKEN":"***"})" },
    { "x?data=%7B%22token%22%3A%22abc%22%2C%22n%22%3A1%7D",
        "x?data=%7B%22token%22%3A%22***%22%2C%22n%22%3A1%7D" },
    { "x?data=%7B%22Auth%5FToken%22%3A%20%22abc%22%7D", "x?data=%7B%22Auth%5FToken%22%3A%20%22***%22%7D" },
    { "x?data=%7B%22name%22%3A%22abc%22%7D", "x?data=%7B%22name%22%3A%22abc%22%7D" },

    // Several secrets, each masked by its own rule.
    { "http://alice:pw@h.example/live/alice/pw/1.ts?token=tok",
        "http://***@h.example/live/***/***/1.ts?token=***" },
    // A value runs up to white space, so the comma belongs to it.
    { "first ?token=a, then http://u:p@h/x, then eyJabcd.efgh.ijkl and /series/u/p/1.mp4",
        "first ?token=*** then http://***@h/x, then eyJ*** and /series/***/***/1.mp4" },
};

TEST(RedactSecrets, MasksEachRuleAndLeavesTheRest)
{
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact_secrets(c.input), c.expected);

        // Redacting again changes nothing.
        EXPECT_EQ(redact_secrets(c.expected), c.expected);

        // Unchanged texts are reported as such and never copied.
        const bool changed = c.input != c.expected;
        EXPECT_EQ(redact_secrets_if_any(c.input).has_value(), changed);
        std::string text(c.input);
        const char* before = text.data();
        EXPECT_EQ(redact_secrets_in_place(text), changed);
        EXPECT_EQ(text, c.expected);
        if (!changed) {
            EXPECT_EQ(text.data(), before);
        }
    }
}

TEST(RedactSecrets, KeysAmongTheWordsOfAValue)
{
    // A value that a pair follows takes every word, keys and all; where none follows, each
    // key's own value is masked, also one that runs on past the last word to a pair of its own.
    // Not in the table above: redacting these again masks the words between the masks as well.
    const Case cases[] = {
        { "x?password=a b ~hmac%3D1 ~hmac%3D2&type=m", "x?password=***&type=m" },
        { "x?password=a ~hmac%3D1 ~hmac%3D2 c", "x?password=*** ~hmac%3D*** ~hmac%3D*** c" },
        { "x?password=a # token%3Db=c x&y=1", "x?password=*** # token%3D***&y=1" },
        { "x?password=a  #  token%3Db=c x&y=1", "x?password=***  #  token%3D***&y=1" },
        { "x?password=a ~hmac%3Db&c x&y=1", "x?password=*** ~hmac%3D***&y=1" },
        { "x?password=a b #token%3Dc d&y=1", "x?password=***&y=1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact_secrets(c.input), c.expected);
    }
}

TEST(RedactSecrets, LongTextWithManySecrets)
{
    std::string text, expected;
    for (int i = 0; i < 1000; ++i) {
        text += "http://h/live/user" + std::to_string(i) + "/pass/" + std::to_string(i) + ".ts\n";
        expected += "http://h/live/***/***/" + std::to_string(i) + ".ts\n";
    }
    EXPECT_EQ(redact_secrets(text), expected);
}

TEST(RedactSecrets, LongRunsDoNotSwitchARuleOff)
{
    // Runs of repeated groups that outgrow the matcher's default stack; each rule must still
    // search the whole text, so what follows the run is masked as it would be after a short one.
    const std::string spaced_words = [] {
        std::string words;
        for (int i = 0; i < 2500; ++i)
            words += "word ";
        return words;
    }();
    struct LongCase {
        std::string input;
        std::string expected;
    };
    const LongCase cases[] = {
        { "Failed to open http://127.0.0.1:9/a.ts?sig=x" + std::string(1200, '&') + "&password=SECRET.",
            "Failed to open http://127.0.0.1:9/a.ts?sig=***&password=***" },
        { R"({"token":")" + std::string(2000, 'x') + R"(","password":"hunter2"})",
            R"({"token":"***","password":"***"})" },
        { R"({"password":")" + std::string(1400, 'Q') + R"("})", R"({"password":"***"})" },
        { R"({"password":")" + std::string(200'000, 'Q') + R"("})", R"({"password":"***"})" },
        { "Failed to open http://127.0.0.1:9/live/U X/" + spaced_words + "PW Y.",
            "Failed to open http://127.0.0.1:9/live/***/***" },
        { "x?token=" + std::string(100'000, 'a') + " then ?password=SECRET", "x?token=*** then ?password=***" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 60));
        const std::string redacted = redact_secrets(c.input);
        EXPECT_EQ(redacted, c.expected);
    }
}

TEST(RedactSecrets, ARuleThatCannotFinishMasksTheRestOfTheText)
{
    starve_searches_for_testing(true);
    const std::string redacted = redact_secrets("Opening http://h.example/x?password=SECRET");
    const std::string unchanged = redact_secrets("***");
    starve_searches_for_testing(false);
    EXPECT_EQ(redacted, "***");
    EXPECT_EQ(unchanged, "***");
    EXPECT_EQ(redact_secrets("Opening http://h.example/x?password=SECRET"), "Opening http://h.example/x?password=***");
}

// Whether `masked` is `text` with some of its stretches (none, or all) replaced by "***", each
// mask standing for something. A "***" of `masked` may also be three stars of `text` itself.
bool masks_at_least(std::string_view masked, std::string_view text)
{
    constexpr std::string_view MASK = "***";
    // matches[i][j]: masked from i on stands for text from j on.
    std::vector<std::vector<char>> matches(masked.size() + 1, std::vector<char>(text.size() + 2, 0));
    matches[masked.size()][text.size()] = 1;
    for (std::size_t i = masked.size(); i-- > 0;) {
        // Whether masked from i + 3 on stands for text from some k > j on, for each j.
        std::vector<char> later(text.size() + 2, 0);
        if (masked.substr(i).starts_with(MASK))
            for (std::size_t j = text.size(); j-- > 0;)
                later[j] = later[j + 1] || matches[i + MASK.size()][j + 1];
        for (std::size_t j = 0; j <= text.size(); ++j)
            matches[i][j] = later[j] || (j < text.size() && masked[i] == text[j] && matches[i + 1][j + 1]);
    }
    return matches[0][0] != 0;
}

// Known secrets that are also the key words and other literals the rules look for.
class KnownKeyWords : public testing::Test {
protected:
    void SetUp() override
    {
        forget_known_secrets_for_testing();
        for (const std::string_view word :
            { "password", "token", "user", "pass", "username", "passwd", "secret", "auth", "hmac",
                "signature", "policy", "api_key", "access_token", "live", "movie", "http", "Bearer" })
            remember_secret(word);
    }
    void TearDown() override { forget_known_secrets_for_testing(); }
};

TEST_F(KnownKeyWords, SwitchNoRuleOffAndStayMaskedThemselves)
{
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.input);
        const std::string redacted = redact_secrets(c.input);
        // At least what the rules mask without them ...
        EXPECT_TRUE(masks_at_least(redacted, c.expected)) << redacted;
        // ... and they themselves, wherever they stand on their own, also when redacted again
        // (where a masked key may join the value before it: "&pwd=***&***=***" to "&pwd=***").
        EXPECT_TRUE(find_known_secrets(redacted).empty()) << redacted;
        const std::string again = redact_secrets(redacted);
        EXPECT_TRUE(masks_at_least(again, redacted)) << again;
        EXPECT_TRUE(find_known_secrets(again).empty()) << again;
    }
}

TEST_F(KnownKeyWords, MaskTheKeyAndTheRuleItsValue)
{
    remember_secret("s3cret/123");
    remember_secret("alice:pw@h2");
    const Case cases[] = {
        { "Failed to open http://127.0.0.1:9/a.ts#password=FragSec77",
            "Failed to open ***://127.0.0.1:9/a.ts#***=***" },
        { "Opening http://127.0.0.1:9/a.ts?user=bob&pass=Other123",
            "Opening ***://127.0.0.1:9/a.ts?***=***&***=***" },
        { R"({"password":"hunter22","token":"t0k3n"})", R"({"***":"***","***":"***"})" },
        { "Authorization: Bearer abcdef0123456789", "Authorization: *** ***" },
        { "https://h.example/live/alice/pw/1.ts", "https://h.example/***/***/***/1.ts" },
        // A rule that masks part of a secret leaves none of the rest showing, and a secret
        // beside a mask adds no mask of its own.
        { "https://h.example/movie/alice/s3cret/123.ts", "https://h.example/***/***/***/.ts" },
        { "Opening http://alice:pw@h2/x.ts", "Opening ***://***@/x.ts" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact_secrets(c.input), c.expected);
    }
}

TEST(RedactStreamName, MasksTheUserPartOfAnAddressThatEndsAfterItsHost)
{
    // The names libmpv gives streams whose address ends after the host ("media-title" and
    // "filename" of "http://u:PW@127.0.0.1:9" are "u:PW@127.0.0.1:9", "filename/no-ext" cuts
    // after the last dot), and titles that keep their words.
    const Case cases[] = {
        { "u:PW@127.0.0.1:9", "***@127.0.0.1:9" },
        { "admin:PW@127.0.0.1:9", "***@127.0.0.1:9" },
        { "PW@127.0.0.1:9", "***@127.0.0.1:9" },
        { "u x:PW@127.0.0.1:9", "***@127.0.0.1:9" },
        { "a, b:PW@127.0.0.1:9", "***@127.0.0.1:9" },
        { "PW @127.0.0.1:9", "***@127.0.0.1:9" },
        { "u:PW@127.0.0", "***@127.0.0" },
        { "u:p@ss w@panel.example", "***@panel.example" },
        { "u:PW@[::1]:9", "***@[::1]:9" },
        { "PW@panel.example", "***@panel.example" },
        { "u:PW@panel", "***@panel" },
        // As every text: an address's query in the name.
        { "get.php?username=alice&password=s3cret", "get.php?username=***&password=***" },
        // The name of a token address whose "acl=/*" holds the last "/".
        { "*~hmac=s3cret", "*~hmac=***" },
        { "u:PW@[::1%lo]:9", "***@[::1%lo]:9" },
        { "5.ts", "5.ts" },
        { "News at 9", "News at 9" },
        { "Breakfast@Tiffany", "Breakfast@Tiffany" },
        { "mail bob@h.example", "mail bob@h.example" },
        { "Sports: live@h.example", "Sports: live@h.example" },
        { "name @ h.example", "name @ h.example" },
        { "u:PW@127.0.0.1:9 tonight", "u:PW@127.0.0.1:9 tonight" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::string text(c.input);
        EXPECT_EQ(redact_stream_name_in_place(text), c.input != c.expected);
        EXPECT_EQ(text, c.expected);
        EXPECT_FALSE(redact_stream_name_in_place(text));
    }
}

TEST(RedactStreamName, MasksANameThatIsAMaskedPartOfItsAddress)
{
    // libmpv names a stream by its address's last part, decoded: where that part is a password
    // only the address tells.
    struct AddressCase {
        std::string_view name, address, expected;
    };
    const AddressCase cases[] = {
        { "s3cret", "http://h.example/live/alice/s3cret", "***" },
        { "PW Y", "http://127.0.0.1:9/live/U X/PW Y", "***" },
        { "PW Y", "http://127.0.0.1:9/live/U%20X/PW%20Y", "***" },
        { "9", "http://h.example/movie/alice/s3cret/9.mkv", "9" },
        { "s3cret.x", "http://h.example/live/alice/s3cret.x", "***" },
        { "s3cret", "http://h.example/live/alice/s3cret.x", "***" },
        // libmpv decodes a URL whole before it takes its last part, so an encoded "/" in a
        // query value, or an encoded "?" or "#" before it, starts the name. The address decoded
        // may also show a stream path or a user part that its encoded form hides.
        { "s3cret", "http://127.0.0.1:9/get.php?username=alice&password=%2Fs3cret", "***" },
        { "s3cret", "http://127.0.0.1:9/play?token=abc%2Fdef%2Fs3cret", "***" },
        { "s3cret", "http://127.0.0.1:9/a/x.ts?token=abc%2fdef%2fs3cret", "***" },
        { "s3", "http://127.0.0.1:9/a/x?token=a%2Fs3.cret", "***" },
        { "s3cret", "http://127.0.0.1:9/a/x%3Ftoken%3Dabc%2Fs3cret", "***" },
        { "s3cret", "http://127.0.0.1:9/a/x.ts?x=1#token=ab%2Fs3cret", "***" },
        { "s3cret", "http://127.0.0.1:9/a/x?token=a%zz%2Fs3cret", "***" },
        { "c+d", "http://127.0.0.1:9/a/x?token=a+b%2Fc+d", "***" },
        { "s3cret", "http://127.0.0.1:9/live%2Falice%2Fs3cret", "***" },
        { "ss@panel", "http://u:p%2Fss@panel", "***" },
        { "x.ts", "http://127.0.0.1:9/play?url=http%3A%2F%2Falice%3As3cret%40h2%2Fx.ts", "x.ts" },
        { "1.ts", "http://127.0.0.1:9/play?url=http%3A%2F%2Fh2%3A8080%2Flive%2Falice%2Fs3cret%2F1.ts",
            "1.ts" },
        { "news.ts", "http://127.0.0.1:9/a/b%2Fnews.ts", "news.ts" },
        // Parts that redacting leaves, and names that are no part of the address.
        { "5.ts", "http://h.example/live/alice/s3cret/5.ts", "5.ts" },
        { "news", "http://h.example/live/news", "news" },
        { "Channel One", "http://h.example/live/alice/s3cret", "Channel One" },
        { "s3cret", "", "s3cret" },
        { "s3cret", "s3cret", "s3cret" },
        { "", "http://h.example/live/alice/", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::string text(c.name);
        EXPECT_EQ(redact_stream_name_in_place(text, c.address), c.name != c.expected);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(RedactStreamName, ALongNameIsCutAndStillJudgedWhole)
{
    // Names far longer than what is shown: each judgment of a name whole still holds once it is
    // cut first, and a plain one comes as any long text does.
    forget_known_secrets_for_testing();
    remember_secret("abc/LongNameTail77");
    constexpr std::size_t MAX = 1000;
    const std::string long_part(3 * REDACTION_CONTEXT_BYTES, 'p');
    struct LongCase {
        std::string name, address, expected;
    };
    const LongCase cases[] = {
        // A user part and a host that end the name.
        { "u:" + long_part + "@127.0.0.1:9", "", "***@127.0.0.1:9" },
        // It starts with what follows a "/" inside a known secret.
        { "LongNameTail77" + long_part, "", "***" },
        // It is the last part of its address, which redacting masks.
        { long_part, "http://h.example/live/alice/" + long_part, "***" },
        { long_part + ".ts", "http://h.example/x.ts?password=%2F" + long_part + ".ts", "***" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string name = c.name;
        EXPECT_TRUE(redact_and_clip_stream_name_in_place(name, c.address, MAX));
        EXPECT_EQ(name, c.expected);
    }
    const std::string title = "Title ?token=SECRETVALUE " + long_part;
    std::string name = title;
    EXPECT_TRUE(redact_and_clip_stream_name_in_place(name, "http://h.example/x.ts", MAX));
    EXPECT_EQ(name, redact_and_clip_if_any(title, MAX));
    std::string shown = "Title";
    EXPECT_FALSE(redact_and_clip_stream_name_in_place(shown, "http://h.example/x.ts", MAX));
    forget_known_secrets_for_testing();
}

TEST(ShownAddress, RedactsThenCutsLongAddressesAtACharacterBoundary)
{
    const std::string huge = "http://h/live/alice/s3cret/" + std::string(10'000'000, 'a') + ".ts";
    const std::string shown = shown_address(huge);
    EXPECT_EQ(shown.size(), MAX_SHOWN_ADDRESS_BYTES + std::string_view("\u2026").size());
    EXPECT_TRUE(shown.starts_with("http://h/live/***/***/aaa"));

    // A cut inside a two-byte character backs off to its start.
    const std::string accented = std::string(MAX_SHOWN_ADDRESS_BYTES - 1, 'x') + "\u00e9tail";
    EXPECT_EQ(shown_address(accented), std::string(MAX_SHOWN_ADDRESS_BYTES - 1, 'x') + "\u2026");
    EXPECT_EQ(shown_address("http://h/x"), "http://h/x");
}

TEST(RedactAndClip, ALongTextShowsNoPartOfASecretAtTheCut)
{
    forget_known_secrets_for_testing();
    remember_secret("KnownStraddle77");
    constexpr std::size_t MAX = 1000;
    const std::string after(3 * REDACTION_CONTEXT_BYTES, 'y');
    struct LongCase {
        std::string text;
        std::string_view secret;
        // Whether the cut falls where it would after redacting the whole text.
        bool as_whole;
    };
    const LongCase cases[] = {
        // Secrets across the cut: a query value, a stream path, one the core knows.
        { std::string(990, 'x') + "?token=SECRETVALUE12345&a=1 " + after, "SECRETVALUE", true },
        { std::string(995, 'x') + " /live/alice/s3cretpw/1.ts " + after, "s3cretpw", true },
        { std::string(995, 'x') + " KnownStraddle77 " + after, "Straddle", true },
        // Masks before the cut shorten the text: the cut falls further on in the original, up
        // to a context's length before the end of the part redacted.
        { R"({"token":")" + std::string(20'000, 'Q') + R"("} )" + std::string(900, 'z')
                + " ?password=HUNTER22 " + after,
            "HUNTER22", true },
        { R"({"token":")" + std::string(40'000, 'Q') + R"("} )" + std::string(900, 'z')
                + " ?password=HUNTER22 " + after,
            "HUNTER22", false },
        // Values longer than the part that is redacted are masked as far as it reaches.
        { R"({"password":")" + std::string(200'000, 'Q') + R"("} ?password=HUNTER22)", "QQQ", false },
        { "?token=" + std::string(200'000, 'Q') + " ?password=HUNTER22 " + after, "QQQ", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto shown = redact_and_clip_if_any(c.text, MAX);
        ASSERT_TRUE(shown.has_value());
        EXPECT_LE(shown->size(), MAX + std::string_view("\u2026").size());
        EXPECT_TRUE(shown->ends_with("\u2026"));
        EXPECT_EQ(shown->find(c.secret), std::string::npos) << *shown;
        if (c.as_whole) {
            EXPECT_EQ(*shown, clip_text(redact_secrets(c.text), MAX));
        }
    }
    // A text that fits and holds no secret is not copied.
    EXPECT_FALSE(redact_and_clip_if_any("plain text", MAX).has_value());
    EXPECT_EQ(redact_and_clip_if_any(std::string(MAX + 1, 'x'), MAX), std::string(MAX, 'x') + "\u2026");
    forget_known_secrets_for_testing();
}

} // namespace
} // namespace vexa::diagnostics

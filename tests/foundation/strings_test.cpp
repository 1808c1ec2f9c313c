#include <routerkit/strings.h>

#include <climits>
#include <cstring>

#include "support/lab.h"

namespace {

TEST(Strf, EightSlotsOf255Characters) {
    char *first = strf("%s", "first");
    for (int i = 2; i <= 8; ++i) {
        EXPECT_NE(strf("%d", i), first);
    }
    EXPECT_STREQ(first, "first");
    std::string longer(300, 'x');
    EXPECT_EQ(strf("%s", longer.c_str()), first);
    EXPECT_EQ(first, longer.substr(0, 255));
}

TEST(Oprintf, CutsAtTheEndAndStaysThere) {
    char buffer[] = "############";
    str_cursor_t out = {buffer, buffer + 10};
    oprintf(&out, "%s", "abcd");
    EXPECT_EQ(out.pos, buffer + 4);
    oprintf(&out, "%d", 12345);
    EXPECT_EQ(out.pos, buffer + 9) << "an exact fit";
    oprintf(&out, "more");
    EXPECT_EQ(out.pos, buffer + 9);
    EXPECT_EQ(std::string(buffer, 12), std::string("abcd12345\0##", 12));
    str_cursor_t cut = {buffer, buffer + 4};
    oprintf(&cut, "%s", "overflow");
    EXPECT_EQ(cut.pos, buffer + 3);
    EXPECT_STREQ(buffer, "ove");
    str_cursor_t none = {buffer, buffer};
    oprintf(&none, "x");
    EXPECT_EQ(none.pos, buffer);
    EXPECT_STREQ(buffer, "ove");
}

TEST(Oend, DropsOneTrailingSeparator) {
    char buffer[] = "a,b,,";
    str_span_t text = {buffer, buffer + 5};
    oend(&text, ';');
    EXPECT_STREQ(buffer, "a,b,,");
    oend(&text, ',');
    EXPECT_EQ(text.pos, buffer + 4);
    EXPECT_STREQ(buffer, "a,b,");
    text = {buffer + 1, buffer + 1};
    oend(&text, 'a');
    EXPECT_EQ(text.pos, buffer + 1) << "an empty text keeps what stands before it";
}

TEST(Writers, CopyWithoutTerminator) {
    for (int number : {0, 9, 4096, -1, INT_MAX, INT_MIN}) {
        char buffer[] = "###############";
        char *end = str_putint(buffer, number);
        EXPECT_EQ(std::string(buffer, end), std::to_string(number));
        EXPECT_EQ(*end, '#');
    }
}

TEST(Slashstr, EscapesWhatWouldEndOrExpand) {
    for (const auto &[text, escaped] : {
             std::pair{"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
             {"\"$`", "\\\"\\$\\`"},
             {"\x01\x1f\x7f", "\\001\\037\x7f"},
             {"back\\slash 'n' ~", "back\\slash 'n' ~"},
             {"Ж\xff", "Ж\xff"},
         }) {
        char buffer[64];
        EXPECT_EQ(slashstr(buffer, sizeof buffer, text), buffer + std::strlen(escaped));
        EXPECT_STREQ(buffer, escaped);
    }
    // a \n \001 z: an escape is never split, and the room never left.
    const size_t lengths[] = {0, 0, 1, 1, 3, 3, 3, 3, 7, 8, 8}; // by size
    for (size_t size = 0; size < std::size(lengths); ++size) {
        char buffer[] = "###############";
        EXPECT_EQ(slashstr(buffer, size, "a\n\x01z"), buffer + lengths[size]) << size;
        EXPECT_EQ(buffer[lengths[size]], size == 0 ? '#' : '\0');
        EXPECT_EQ(buffer[size], '#');
    }
}

TEST(InPlace, LowerCaseAndReplacement) {
    char text[] = "AbC-\xc4Z";
    EXPECT_EQ(str_tolower(text), text + 6);
    EXPECT_STREQ(text, "abc-\xc4z");
    char path[] = "a.b..c";
    EXPECT_EQ(str_rechrs(path, '.', '_'), nullptr);
    EXPECT_STREQ(path, "a_b__c");
    EXPECT_EQ(str_rechrs(path, '_', '_'), nullptr) << "ends all the same";
}

TEST(Search, StaysInItsRange) {
    lab::Fenced bytes("xaabaab\xff");
    const char *start = bytes.data();
    const char *end = start + bytes.size();
    EXPECT_EQ(memechr(start, end, 0xff), start + 7);
    EXPECT_EQ(memechr(start, start + 3, 'b'), nullptr);
    EXPECT_EQ(memechr(end, start, 'x'), nullptr);
    EXPECT_EQ(memechr(nullptr, end, 'x'), nullptr);
    EXPECT_EQ(memechr(start, nullptr, 'x'), nullptr);
    EXPECT_EQ(memestr(start, end, "aab"), start + 1);
    EXPECT_EQ(memestr(start, end, "ab\xff"), start + 5);
    EXPECT_EQ(memestr(start, end, "b\xff!"), nullptr) << "the rest would lie past the end";
    EXPECT_EQ(memestr(start, end, ""), start);
    EXPECT_EQ(memestr(start, nullptr, nullptr), start);
    EXPECT_EQ(memestr(start, nullptr, "x"), nullptr);
}

TEST(Url, SplitsIntoHostPortAndPath) {
    struct Case {
        const char *url, *host; // null: no URL
        int port;
        const char *path;
    };
    const Case cases[] = {
        {"http://host", "host", 80, ""},
        {"https://host/", "host", 443, "/"},
        {"ftp://host?q", "host", 21, "?q"},
        {"HTTP://Host#f", "Host", 0, "#f"},
        {"httpx://host", "host", 0, ""},
        {"http://user:secret@host:8080/p?q#f", "host", 8080, "/p?q#f"},
        {"http://host/mail@there:99/p", "there", 99, "/p"},
        {"http://host:12x/p", "host", 12, "/p"},
        {"http:///p", "", 80, "/p"},
        {"host/p", nullptr, -1, nullptr},
        {"http:/host", nullptr, -1, nullptr},
        {"a:b://host", nullptr, -1, nullptr},
    };
    for (const Case &one : cases) {
        SCOPED_TRACE(one.url);
        char host[64] = "untouched";
        EXPECT_EQ(url_gethost(host, sizeof host, one.url), one.host != nullptr ? 0 : -1);
        EXPECT_STREQ(host, one.host != nullptr ? one.host : "untouched");
        EXPECT_EQ(url_getport(one.url), one.port);
        EXPECT_STREQ(url_getpath(one.url), one.path);
    }
    char host[5] = "old";
    EXPECT_EQ(url_gethost(host, 4, "http://four/"), -1);
    EXPECT_STREQ(host, "old");
    EXPECT_EQ(url_gethost(host, 5, "http://four/"), 0);
    EXPECT_STREQ(host, "four");
}

} // namespace

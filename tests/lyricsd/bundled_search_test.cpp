// Every song of the bundled catalogue is found by the search our client sends
// for it: Windows-1252 values with "%", "&", "+", "#" and control bytes
// percent-encoded and spaces as "+", and the first link is the song's own.
#include "catalogue/catalogue.h"
#include "module_query.h"
#include "serve/pages.h"
#include "serve/responder.h"

#include <gtest/gtest.h>

using namespace lyricsd;

namespace {

// The query value as the client writes it from the host's Windows-1252 text.
std::string client_query_value(const std::string &utf8)
{
    return module_query_value(utf8_to_page_bytes(utf8));
}

TEST(BundledCatalogue, EverySongIsFoundAsTheClientAsks)
{
    catalogue songs(LYRICSD_CATALOGUE, catalogue::mode::read_only);
    auto entries = songs.list();
    ASSERT_GE(entries.size(), 8u);
    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.artist + " / " + entry.album + " / " + entry.title);
        ASSERT_EQ(entry.title.find("\xE2\x80\x99"), std::string::npos)
            << "the host would send U+2019 as 0x92, not as the page's 0xB9";
        std::string target =
            "http://localhost/query/normal?exact=on&artist=" + client_query_value(entry.artist) +
            "&album=" + client_query_value(entry.album) +
            "&song=" + client_query_value(entry.title);
        reply answer = respond({"GET", target, http_version::v0_9}, songs);
        ASSERT_EQ(answer.status, 200);
        std::size_t link = answer.body.find("/query/get?s=");
        ASSERT_NE(link, std::string::npos) << target;
        std::size_t key_start = link + 13;
        EXPECT_EQ(answer.body.substr(key_start, answer.body.find('"', key_start) - key_start),
                  entry.key);
    }
}

} // namespace

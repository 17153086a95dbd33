/*
 * Pins down the link format from both sides: the URL written for a note, and the forms that
 * parsing accepts or refuses. The accepted forms differ only in letter case; each refused one
 * departs from the valid URL in some other way, and all give the same error. The remaining tests
 * fix the alerts' raw values and wording, and show that two openings of one note are unequal.
 */
#include <gtest/gtest.h>

#include "document/note_link/note_link.h"

namespace document {
namespace {

// Ends in a capital A, so the URL test shows that the id is written in lower case whatever the
// source text used.
const Uuid kNoteA = *Uuid::parse("00000000-0000-0000-0000-00000000000A");
const Uuid kPlan = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

TEST(NoteLink, UrlIsSchemeHostAndLowerCaseId) {
  EXPECT_EQ(NoteLink{kNoteA}.url(), "pallimer://note/00000000-0000-0000-0000-00000000000a");
  EXPECT_EQ(NoteLink{kPlan}.url().size(), 52u);
  // The round trip: parsing a written URL gives back an equal link.
  auto parsed = NoteLink::parse(NoteLink{kPlan}.url());
  ASSERT_TRUE(parsed.hasValue());
  EXPECT_EQ(*parsed, NoteLink{kPlan});
}

TEST(NoteLink, AcceptsAnyLetterCase) {
  for (std::string_view url : {"PALLIMER://NOTE/E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                               "Pallimer://Note/e621e1f8-C36C-495a-93fc-0C247A3E6E5F",
                               "pallimer://note/e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}) {
    auto parsed = NoteLink::parse(url);
    ASSERT_TRUE(parsed.hasValue()) << url;
    // The printed URL tells which entry of the loop failed.
    EXPECT_EQ(parsed->noteID, kPlan) << url;
  }
}

TEST(NoteLink, RefusesEveryOtherForm) {
  // The rows fail at different stages. The one ending in "g" has the right length and shape, so
  // only Uuid::parse can refuse it. The one with a doubled slash has a path of 38 characters
  // instead of 37. The empty string has no scheme and is turned away before the code counts back
  // 36 characters from its end.
  for (std::string_view url : {
           "pallimer://note/e621e1f8-c36c-495a-93fc-0c247a3e6e5f/",     // trailing slash
           "pallimer://note/e621e1f8c36c495a93fc0c247a3e6e5f",          // no hyphens
           "pallimer://note/{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",    // braces
           "pallimer://note//e621e1f8-c36c-495a-93fc-0c247a3e6e5f",     // doubled slash
           "pallimer://note/e621e1f8-c36c-495a-93fc-0c247a3e6e5f?",     // empty query
           "pallimer://note/e621e1f8-c36c-495a-93fc-0c247a3e6e5f#",     // empty fragment
           "pallimer://note/e621e1f8-c36c-495a-93fc-0c247a3e6e5f?x=1",
           "pallimer://user@note/e621e1f8-c36c-495a-93fc-0c247a3e6e5f",  // user
           "pallimer://user:pw@note/e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
           "pallimer://note:80/e621e1f8-c36c-495a-93fc-0c247a3e6e5f",    // port
           "pallimer://note:/e621e1f8-c36c-495a-93fc-0c247a3e6e5f",      // empty port
           "pallimer://notes/e621e1f8-c36c-495a-93fc-0c247a3e6e5f",      // another host
           "pallimer://no%74e/e621e1f8-c36c-495a-93fc-0c247a3e6e5f",     // escaped host
           "glimmer://note/e621e1f8-c36c-495a-93fc-0c247a3e6e5f",        // another scheme
           "pallimer://note/%65621e1f8-c36c-495a-93fc-0c247a3e6e5",      // escaped digit
           "pallimer:note/e621e1f8-c36c-495a-93fc-0c247a3e6e5f",         // no host
           "pallimer://note/e621e1f8-c36c-495a-93fc-0c247a3e6e5g",       // not hexadecimal
           "pallimer://note/e621e1f8-c36c-495a-93fc-0c247a3e6e5",        // short
           "pallimer://note/",
           "",
       }) {
    auto parsed = NoteLink::parse(url);
    // Has to be fatal: the next line reads the error, which exists only if parsing failed.
    ASSERT_FALSE(parsed.hasValue()) << url;
    EXPECT_EQ(parsed.error(), NoteLink::Failure::notRecognized);
  }
}

TEST(NoteLinkAlert, RawValuesTitlesAndMessages) {
  EXPECT_EQ(noteLinkAlert("notFound"), NoteLinkAlert::notFound);
  EXPECT_EQ(noteLinkAlert("notRecognized"), NoteLinkAlert::notRecognized);
  // Matching is exact: neither another letter case nor, in the next line, a trailing space is
  // accepted.
  EXPECT_EQ(noteLinkAlert("NotFound"), std::nullopt);
  EXPECT_EQ(noteLinkAlert("notFound "), std::nullopt);
  EXPECT_EQ(rawValue(NoteLinkAlert::notFound), "notFound");
  EXPECT_EQ(title(NoteLinkAlert::notRecognized), "Link not recognized");
  EXPECT_EQ(message(NoteLinkAlert::notRecognized), "This link does not identify a note in this app.");
  EXPECT_EQ(title(NoteLinkAlert::notFound), "Note not found");
  // The apostrophe is U+2019, spelled out as its three UTF-8 bytes, so the test also checks how
  // the message is encoded.
  EXPECT_EQ(message(NoteLinkAlert::notFound),
            "The note may have been deleted or archived, or isn\xE2\x80\x99t on this device yet.");
}

TEST(NoteLinkOpening, OpeningsOfOneNoteDifferByTheirId) {
  NoteLinkOpening first{*Uuid::parse("11111111-1111-4111-8111-111111111111"), kPlan};
  NoteLinkOpening second{*Uuid::parse("22222222-2222-4222-8222-222222222222"), kPlan};
  EXPECT_EQ(first.noteID, second.noteID);
  // The comparison takes in the request's own id, so the same noteID does not make the two equal.
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace document

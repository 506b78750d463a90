#include "run/message_pieces.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(CutNextPiece, LongMessageInThreePiecesWithNumberPrefixes) {
  std::string message;
  for (int i = 0; i < 400; ++i) message.push_back(static_cast<char>('a' + i % 26));

  PieceCut first = CutNextPiece(message, 0, 160);
  EXPECT_EQ(first.piece, message.substr(0, 160));
  PieceCut second = CutNextPiece(first.remaining, 1, 160);
  EXPECT_EQ(second.piece, "1> " + message.substr(160, 157));
  PieceCut third = CutNextPiece(second.remaining, 2, 160);
  EXPECT_EQ(third.piece, "2> " + message.substr(317, 83));
  EXPECT_EQ(third.remaining, "");
}

TEST(CutNextPiece, LineBreaksAndBlanks) {
  struct Case {
    std::string text;
    int length;
    std::string piece;
    std::string remaining;
  } cases[] = {
      // A "\n" inside stays "\n"; at either end it is trimmed away like a blank.
      {"one\\ntwo ", 160, "one\\ntwo", ""},
      {"\\n one two \\n", 160, "one two", ""},
      // A line break counts as two characters for the cut.
      {"ab\\ncd", 4, "ab", "cd"},
      // A cut between the two characters of a line break leaves no half behind.
      {"ab\\ncd", 3, "ab", "cd"},
      // The rest after a cut is trimmed.
      {"abc def", 4, "abc", "def"},
      {"", 160, "", ""},
      {"abc", 0, "", "abc"},
      {"abc", -5, "", "abc"},
      // Lengths count characters as a script does: a Cyrillic letter one, a character beyond
      // the Basic Multilingual Plane two, and a cut never splits one.
      {"Привет мир", 6, "Привет", "мир"},
      {"中文字 abc", 2, "中文", "字 abc"},
      {"ab😀cd", 3, "ab", "😀cd"},
      {"ab😀cd", 4, "ab😀", "cd"},
  };
  for (const Case& c : cases) {
    PieceCut cut = CutNextPiece(c.text, 0, c.length);
    EXPECT_EQ(cut.piece, c.piece) << c.text << " / " << c.length;
    EXPECT_EQ(cut.remaining, c.remaining) << c.text << " / " << c.length;
  }
}

// The count shown as "piece n of m" is the number of sends the run makes for the message.
TEST(CountPieces, CountsTheCutsUntilNothingIsLeftOrACutTakesNothing) {
  struct Case {
    const char* text;
    int length;
    int pieces;
  };
  const Case cases[] = {
      {"", 160, 1},  // an empty message is still one (failing) send
      {"short", 160, 1},
      {"abcdefghijklmno", 10, 2},      // "abcdefghij", "1> klmno"
      {"abcdefghijklmnopqrs", 10, 3},  // "abcdefghij", "1> klmnopq", "2> rs"
      {"one\\ntwo three", 8, 2},       // "one\\ntwo" (the break counts as CR LF), "1> three"
      {"abc def", 3, 2},               // "abc", then "1>": the prefix alone fills the piece
      {"abcdef", 0, 1},                // nothing fits: the first cut takes nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountPieces(c.text, c.length), c.pieces) << c.text << " / " << c.length;
  }
}

}  // namespace
}  // namespace quorvel

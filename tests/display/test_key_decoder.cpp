// The key decoder: terminal bytes to keys, and terminal replies into their
// own channel so that none of them reaches the dialogue as keys.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "display/key_decoder.h"
#include "display/keyboard.h"

namespace ofdm {
namespace {

// Feeds bytes to a KeyDecoder one at a time, the way terminal input arrives, and compares the keys
// that come out. Keys go to the caller's queue, while terminal replies collect inside the decoder
// until takeReplies fetches them. The decoder is passed by reference because it remembers an
// unfinished sequence between calls, which lets a test split one over several reads. flushPending
// plays the part of silence on the line and settles whatever is still open.
std::vector<int> decode(const std::string& bytes, KeyDecoder& d) {
  std::deque<int> out;
  for (const char b : bytes) d.feed(static_cast<unsigned char>(b), out);
  return {out.begin(), out.end()};
}

// A \n directly after \r belongs to the same line end, so "\r\n5\n\n" gives three ENTERs around
// the 5 and not four. An escape followed by a byte that starts no sequence is a key of its own,
// and the byte is decoded as usual. No case may leave the decoder pending.
TEST(KeyDecoder, SequencesBecomeOneKey) {
  struct Case {
    const char* bytes;
    std::vector<int> want;
  } cases[] = {
      {"\x1b[A", {kKeyUp}},
      {"\x1bOP", {kKeyF1}},
      {"\x1b[15~", {kKeyF1 + 4}},
      {"\x1b[17~", {kKeyF1 + 5}},
      {"\x1b[24~", {kKeyF1 + 11}},
      {"\x1b[2~", {kKeyInsert}},
      {"\x1b[6~", {kKeyPageDown}},
      {"\x1b[1;5C", {kKeyRight}},  // with a modifier
      {"\x1b[[B", {kKeyF1 + 1}},   // Linux console
      {"y", {'y'}},
      {"\r", {kKeyEnter}},
      {"\n", {kKeyEnter}},
      {"\r\n5\n\n", {kKeyEnter, '5', kKeyEnter, kKeyEnter}},
      {"\x7f", {kKeyBackspace}},
      {"\b", {kKeyBackspace}},
      {"a\x1b[Bb", {'a', kKeyDown, 'b'}},
      {"\x1b[<0;3;4M1", {'1'}},  // mouse report dropped whole
      {"\x1b[99~2", {'2'}},      // unknown key dropped whole
      {"\xc3\xa9", {0xE9}},      // UTF-8 e acute as Latin-1
      {"\xe2\x82\xac!", {'!'}},  // beyond Latin-1: dropped
      {"\x1bx", {kKeyEscape, 'x'}},
      {"\x1b\x1b[A", {kKeyEscape, kKeyUp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    KeyDecoder d;
    EXPECT_EQ(decode(c.bytes, d), c.want);
    EXPECT_FALSE(d.pending());
  }
}

TEST(KeyDecoder, LoneEscapeWaitsForSilence) {
  KeyDecoder d;
  EXPECT_TRUE(decode("\x1b", d).empty());
  EXPECT_TRUE(d.pending());
  std::deque<int> out;
  // An escape byte may be the key or the start of a sequence. Only the flush decides for the key,
  // so until then the queue stays empty.
  d.flushPending(out);
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()), std::vector<int>{kKeyEscape});
  EXPECT_EQ(decode("q", d), std::vector<int>{'q'});

  // An interrupted sequence is dropped, not leaked as characters.
  EXPECT_TRUE(decode("\x1b[1", d).empty());
  out.clear();
  d.flushPending(out);
  EXPECT_TRUE(out.empty());
}

TEST(KeyDecoder, LineEndDirectlyAfterAKeyOfTheSameReadIsMarked) {
  constexpr int kWith = kKeyEnterTypedWithKey;
  struct Case {
    const char* bytes;  // one read
    std::vector<int> want;
  } cases[] = {
      {"y\r", {'y', kWith}},
      {"y\r\n", {'y', kWith}},
      {"y\n", {'y', kWith}},
      {"12\r", {'1', '2', kWith}},
      {"\x1b[15~\r", {kKeyF1 + 4, kWith}},
      {"y\rn", {'y', kWith, 'n'}},
      {"y\r\r", {'y', kWith, kKeyEnter}},  // only the first line end goes with the key
      {"\r", {kKeyEnter}},
      {"\ry", {kKeyEnter, 'y'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    KeyDecoder d;
    std::deque<int> out;
    for (const char b : std::string(c.bytes)) d.feed(static_cast<unsigned char>(b), out);
    // The index says where the keys of the current read begin; 0 makes the whole queue one read.
    markLineEndsTypedWithAKey(out, 0);
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), c.want);
  }
  // A key of an earlier read does not count.
  std::deque<int> queue = {'y', kKeyEnter};
  // Here the read begins at index 1, so 'y' came earlier and the ENTER stays a plain one.
  markLineEndsTypedWithAKey(queue, 1);
  EXPECT_EQ(queue.back(), kKeyEnter);
}

TEST(KeyDecoder, RepliesGoToTheirChannelNeverToKeys) {
  using Kind = TerminalReply::Kind;
  std::string overlong = "\x1b[?";
  // A hundred digits exceed what is kept of a CSI sequence. The decoder still has to follow it up
  // to the final 'c', or the remaining digits would turn into keys; only the 'x' after it is one.
  overlong.append(100, '1');
  overlong += "cx";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
    std::vector<TerminalReply> replies;
  } cases[] = {
      {"device attributes of a VT340",
       "\x1b[?63;1;2;4;6;9;15;16;22;28;29;32;41c",
       {},
       {{Kind::Csi, "?63;1;2;4;6;9;15;16;22;28;29;32;41c"}}},
      {"device attributes between keys", "y\x1b[?62;4cn", {'y', 'n'}, {{Kind::Csi, "?62;4c"}}},
      {"cell size report", "\x1b[6;20;10t", {}, {{Kind::Csi, "6;20;10t"}}},
      {"text area report", "\x1b[4;500;800t", {}, {{Kind::Csi, "4;500;800t"}}},
      {"kitty graphics reply", "\x1b_Gi=31;OK\x1b\\", {}, {{Kind::Apc, "Gi=31;OK"}}},
      {"kitty error reply", "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\q", {'q'}, {{Kind::Apc, "Gi=31;ENOTSUPPORTED:no"}}},
      {"DCS string", "\x1bP1$r0m\x1b\\", {}, {{Kind::Dcs, "1$r0m"}}},
      {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07", {}, {{Kind::Osc, "11;rgb:0000/0000/0000"}}},
      {"PM dropped whole", "\x1b^secret\x1b\\a", {'a'}, {}},
      {"string cancelled by CAN", "\x1bPabc\x18z", {'z'}, {}},
      {"string cut by a new sequence", "\x1b_Gabc\x1b[A", {kKeyUp}, {}},
      {"overlong CSI swallowed to its final byte", overlong, {'x'}, {}},
      {"replies in order",
       "\x1b_Gi=31;OK\x1b\\\x1b[6;16;8t\x1b[?1;2c",
       {},
       {{Kind::Apc, "Gi=31;OK"}, {Kind::Csi, "6;16;8t"}, {Kind::Csi, "?1;2c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder d;
    EXPECT_EQ(decode(c.bytes, d), c.keys);
    EXPECT_FALSE(d.pending());
    // The bodies come without their introducer and terminator: "\x1b_Gi=31;OK\x1b\\" is stored as
    // "Gi=31;OK" with kind Apc.
    EXPECT_EQ(d.takeReplies(), c.replies);
    EXPECT_TRUE(d.takeReplies().empty()) << "taking empties the channel";
  }
}

TEST(KeyDecoder, RepliesSplitAcrossReadsAndCutOffBySilence) {
  KeyDecoder d;
  // A reply arriving in pieces is still one reply.
  EXPECT_TRUE(decode("\x1b_Gi=3", d).empty());
  EXPECT_TRUE(d.pending());
  EXPECT_TRUE(decode("1;OK\x1b", d).empty());
  EXPECT_TRUE(decode("\\", d).empty());
  EXPECT_EQ(d.takeReplies(), (std::vector<TerminalReply>{{TerminalReply::Kind::Apc, "Gi=31;OK"}}));
  // A string the silence cuts off leaves neither keys nor a reply.
  EXPECT_TRUE(decode("\x1bPqabc", d).empty());
  std::deque<int> out;
  d.flushPending(out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.takeReplies().empty());
  // Shows that the flush ended the string state; otherwise 'y' would be swallowed as part of the
  // string.
  EXPECT_EQ(decode("y", d), std::vector<int>{'y'});
  // A runaway string keeps only its start, and the channel only the latest.
  KeyDecoder big;
  std::string runaway = "\x1bP";
  runaway.append(KeyDecoder::kMaxStringLength + 100, 'a');
  runaway += "\x1b\\";
  decode(runaway, big);
  const auto replies = big.takeReplies();
  ASSERT_EQ(replies.size(), 1u);
  // The excess 100 bytes are dropped but the reply itself is still delivered, cut to the limit.
  EXPECT_EQ(replies[0].body.size(), KeyDecoder::kMaxStringLength);
  // Sends replies numbered 0 to kMaxReplies + 4, five more than the channel holds, so the five
  // oldest have to give way.
  for (std::size_t i = 0; i < KeyDecoder::kMaxReplies + 5; ++i) {
    std::string reply = "\x1b[?";
    reply += std::to_string(i);
    reply += 'c';
    decode(reply, big);
  }
  const auto kept = big.takeReplies();
  ASSERT_EQ(kept.size(), KeyDecoder::kMaxReplies);
  std::string latest = "?";
  latest += std::to_string(KeyDecoder::kMaxReplies + 4);
  latest += 'c';
  EXPECT_EQ(kept.back().body, latest);
}

}  // namespace
}  // namespace ofdm

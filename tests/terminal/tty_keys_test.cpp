// The real terminal's key decoder, byte by byte, with the time passed in.
#include "terminal/internal/tty_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/terminal.h"

namespace parcelo::tty {
namespace {

// Taken from the decoder, so the expected times follow its setting.
constexpr int kWait = KeyDecoder::kEscWaitMs;

// Every key the bytes make, all arrived at time 0, read once the wait for a
// lone Esc is over.
std::vector<int> keys_of(const std::string& bytes) {
  KeyDecoder d;
  d.feed(bytes, 0);
  // next() returns 0 for "no key", which ends each loop. The first loop takes what is certain at
  // once; the second, at kWait, settles what was left open: a lone Esc becomes a key and an
  // unfinished sequence is dropped.
  std::vector<int> keys;
  while (int k = d.next(0)) keys.push_back(k);
  while (int k = d.next(kWait)) keys.push_back(k);
  return keys;
}

// The same bytes fed one at a time, each read as it comes.
std::vector<int> keys_byte_by_byte(const std::string& bytes) {
  // The clock stays at 0 throughout, so this differs from keys_of() only in asking for a key after
  // each byte. A decoder that gave up on a half-read sequence, or typed its start, would show
  // here.
  KeyDecoder d;
  std::vector<int> keys;
  for (char b : bytes) {
    d.feed(std::string_view(&b, 1), 0);
    while (int k = d.next(0)) keys.push_back(k);
  }
  while (int k = d.next(kWait)) keys.push_back(k);
  return keys;
}

// The bytes are a std::string, so a case can hold a NUL when it is built with an explicit length,
// as nul_dropped is.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<int> keys;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of a dump of the
// struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Both tests below run on every case of every suite, so an expected list must hold however the
// bytes are split between reads.
class DecodeTest : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeTest, MakesKeyCodes) {
  EXPECT_EQ(keys_of(GetParam().bytes), GetParam().keys) << GetParam().name;
}

TEST_P(DecodeTest, MakesTheSameKeysByteByByte) {
  EXPECT_EQ(keys_byte_by_byte(GetParam().bytes), GetParam().keys) << GetParam().name;
}

// As a std::string it can be joined to literals with +, and the hex escape ends here instead of
// taking in a hex digit that follows.
const std::string E = "\x1b";

// Most control bytes come out as their own value, but some stand for named keys: a line feed is
// Ctrl-Enter and 0x18 is Ctrl-Esc, for terminals that cannot report those keys. An Esc followed by
// another Esc is a key by itself, and the second may still begin a sequence, as in esc_then_arrow.
INSTANTIATE_TEST_SUITE_P(
    PlainKeys, DecodeTest,
    ::testing::Values(Case{"text", "aZ 9~", {'a', 'Z', ' ', '9', '~'}},
                      Case{"enter", "\r", {key::kEnter}}, Case{"tab", "\t", {key::kTab}},
                      Case{"backspace", "\x7f\x08", {key::kBackspace, key::kBackspace}},
                      Case{"shift_tab", E + "[Z", {key::kShiftTab}},
                      Case{"control_bytes", "\x01\x03\x1a\x1f", {1, 3, 26, 31}},
                      Case{"nul_dropped", std::string("\0a", 2), {'a'}},
                      Case{"fallback_ctrl_j", "\n", {key::kCtrlEnter}},
                      Case{"fallback_ctrl_x", "\x18", {key::kCtrlEsc}},
                      Case{"ctrl_y", "\x19", {key::kCtrlY}}, Case{"lone_esc", E, {key::kEsc}},
                      Case{"esc_esc", E + E, {key::kEsc, key::kEsc}},
                      Case{"esc_then_arrow", E + E + "[A", {key::kEsc, key::kUp}}));

// The number after the semicolon is 1 plus the modifier bits, Shift 1, Alt 2 and Ctrl 4. So
// "[5;5~" is page up (the first 5) with Ctrl (1 + 4), while the 2 in "[1;2A" is Shift, which these
// keys ignore. The rxvt forms put the modifier in the final byte instead: ^ for Ctrl, $ for Shift.
// In application keypad mode the letters p to y are the digits 0 to 9.
INSTANTIATE_TEST_SUITE_P(
    CursorAndEditKeys, DecodeTest,
    ::testing::Values(
        Case{"csi_arrows",
             E + "[A" + E + "[B" + E + "[C" + E + "[D",
             {key::kUp, key::kDown, key::kRight, key::kLeft}},
        Case{"ss3_arrows",
             E + "OA" + E + "OB" + E + "OC" + E + "OD",
             {key::kUp, key::kDown, key::kRight, key::kLeft}},
        Case{"home_forms",
             E + "[H" + E + "OH" + E + "[1~" + E + "[7~",
             {key::kHome, key::kHome, key::kHome, key::kHome}},
        Case{"end_forms",
             E + "[F" + E + "OF" + E + "[4~" + E + "[8~",
             {key::kEnd, key::kEnd, key::kEnd, key::kEnd}},
        Case{"ins_del", E + "[2~" + E + "[3~", {key::kIns, key::kDel}},
        Case{"pages", E + "[5~" + E + "[6~", {key::kPgUp, key::kPgDn}},
        Case{"ctrl_pages", E + "[5;5~" + E + "[6;5~", {key::kCtrlPgUp, key::kCtrlPgDn}},
        Case{"rxvt_ctrl_pages", E + "[5^" + E + "[6^", {key::kCtrlPgUp, key::kCtrlPgDn}},
        Case{"shift_is_plain",
             E + "[1;2A" + E + "[3;2~" + E + "[2$",
             {key::kUp, key::kDel, key::kIns}},
        Case{"keypad_application",
             E + "OM" + E + "Op" + E + "Oy" + E + "Ok",
             {key::kEnter, '0', '9', '+'}}));

// F1 and Shift-F1 each have several spellings that must give one code. The last case holds
// function keys without a code here, and F1 with Ctrl; the "x" behind them shows that each was
// swallowed whole, with no tail typed as text.
INSTANTIATE_TEST_SUITE_P(
    FunctionKeys, DecodeTest,
    ::testing::Values(Case{"f1_forms",
                           E + "OP" + E + "[11~" + E + "[P" + E + "[[A",
                           {key::kF1, key::kF1, key::kF1, key::kF1}},
                      Case{"shift_f1_forms",
                           E + "[1;2P" + E + "[25~" + E + "O2P" + E + "[11;2~",
                           {key::kShiftF1, key::kShiftF1, key::kShiftF1, key::kShiftF1}},
                      Case{"other_function_keys_dropped",
                           E + "OQ" + E + "[15~" + E + "[24~" + E + "[[B" + E + "[1;5P" + "x",
                           {'x'}}));

// Two report forms carry the same facts: "[code;modifiers u" and "[27;modifiers;code ~", where the
// leading 27 is a fixed marker and not Esc. Ctrl with a letter gives its control code, 97 becoming
// 1, and then the plain-key rules apply: 106 (j) gives 10, so Ctrl-Enter. Lock keys add 64 and 128
// to the modifiers, so 69 is 1 + 4 + 64 and 133 is 1 + 4 + 128, both still Ctrl. Alt, as in
// "[13;3u", drops the key.
INSTANTIATE_TEST_SUITE_P(
    ExtendedReports, DecodeTest,
    ::testing::Values(
        Case{"ctrl_enter", E + "[13;5u" + E + "[27;5;13~", {key::kCtrlEnter, key::kCtrlEnter}},
        Case{"ctrl_esc", E + "[27;5u" + E + "[27;5;27~", {key::kCtrlEsc, key::kCtrlEsc}},
        Case{"kitty_plain",
             E + "[13u" + E + "[27u" + E + "[9u" + E + "[127u",
             {key::kEnter, key::kEsc, key::kTab, key::kBackspace}},
        Case{"kitty_shifted",
             E + "[9;2u" + E + "[13;2u" + E + "[97;2u",
             {key::kShiftTab, key::kEnter, 'A'}},
        Case{"kitty_ctrl_letters",
             E + "[97;5u" + E + "[106;5u" + E + "[120;5u",
             {1, key::kCtrlEnter, key::kCtrlEsc}},
        Case{"xterm_other_keys", E + "[27;5;97~" + E + "[27;2;13~", {1, key::kEnter}},
        Case{"ctrl_y_reported", E + "[121;5u" + E + "[27;5;121~", {key::kCtrlY, key::kCtrlY}},
        Case{"kitty_character", E + "[233u" + E + "[97u", {0x82, 'a'}},
        Case{"kitty_lock_bits_ignored",
             E + "[13;69u" + E + "[13;133u",
             {key::kCtrlEnter, key::kCtrlEnter}},
        Case{"kitty_subparameters", E + "[97:65;2u", {'A'}},
        Case{"alt_and_unknown_mods_dropped",
             E + "[13;3u" + E + "[97;3u" + E + "[2;5~" + E + "[1;5A" + E + "[57399u" + "z",
             {'z'}}));

// Characters come out as code page 437 bytes, so U+00E9 gives 0x82. Valid characters the page
// lacks and invalid bytes both give no key, but a lead byte cut short by "e" must not take the "e"
// with it. The literals are split because a hex escape would run on into a following b, c, d or e.
INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeTest,
    ::testing::Values(
        Case{"cp437_letters", "\xc3\xa9\xc3\x87\xc3\xbf", {0x82, 0x80, 0x98}},
        Case{"box_and_shade", "\xe2\x95\x94\xe2\x96\x91\xe2\x96\xa0", {0xC9, 0xB0, 0xFE}},
        Case{"greek_and_maths", "\xce\xb1\xe2\x88\x9e", {0xE0, 0xEC}},
        Case{"lacking_dropped",
             "a\xe2\x82\xac"
             "b\xf0\x9f\x98\x80"
             "c",
             {'a', 'b', 'c'}},
        Case{"invalid_dropped",
             "\xff\xc0\xaf\xed\xa0\x80"
             "d\xc3"
             "e",
             {'d', 'e'}},
        Case{"truncated_at_end", "f\xe2\x95", {'f'}}));

// Whatever is not understood must vanish whole, and the letter behind it must still arrive. The
// length cases bracket the limit, counted from Esc to the final byte: 60 zeros make 64 bytes and
// still give Up, 63 zeros make 67 and are dropped, final byte included. Strings may run much
// longer, and their end is still found past the limit; string_limit_then_st puts the terminator
// right after 4096 bytes. An Esc inside an unfinished sequence drops it and starts a new one.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DecodeTest,
    ::testing::Values(
        Case{"unknown_final", E + "[12;3q" + "a", {'a'}},
        Case{"private_report", E + "[?1;2c" + E + "[?1u" + E + "[>4;1m" + "b", {'b'}},
        Case{"intermediate", E + "[1 q" + "c", {'c'}},
        Case{"control_inside", E + "[1\x01" + "d", {'d'}},
        Case{"esc_inside_starts_again", E + "[1" + E + "[A", {key::kUp}},
        Case{"alt_letter", E + "x" + "e", {'e'}}, Case{"alt_utf8", E + "\xc3\xa9" + "f", {'f'}},
        Case{"stalled_csi", E + "[1;", {}}, Case{"stalled_ss3", E + "O", {}},
        Case{"too_many_params", E + "[1;2;3;4;5u" + "g", {'g'}},
        Case{"overlong_sequence", E + "[" + std::string(200, '1') + "~h", {'h'}},
        Case{"overlong_final_in_reach", E + "[" + std::string(63, '0') + "1A" + "o", {'o'}},
        Case{"longest_sequence_kept", E + "[" + std::string(60, '0') + "1A", {key::kUp}},
        Case{"huge_number", E + "[99999999999999999999;5u" + "i", {'i'}},
        // Terminal reports that are strings (a colour query's
        // answer, a setting's): dropped to their end, BEL or ST.
        Case{"osc_bel", E + "]11;rgb:0/0/0\a" + "j", {'j'}},
        Case{"osc_st", E + "]10;rgb:ff/ff/ff" + E + "\\" + "k", {'k'}},
        Case{"dcs_st", E + "P1$r0m" + E + "\\" + "l", {'l'}},
        Case{"apc_st", E + "_Gi=1;OK" + E + "\\" + "m", {'m'}},
        Case{"stalled_osc", E + "]11;rgb:12", {}},
        Case{"overlong_osc", E + "]2;" + std::string(300, '7') + "\a" + "n", {'n'}},
        Case{"osc_beyond_the_string_limit", E + "]2;" + std::string(5000, '7') + "\a" + "p", {'p'}},
        Case{"string_limit_then_st", E + "P" + std::string(4094, 'q') + E + "\\" + "r", {'r'}}));

// Ctrl-V (0x16) or Ctrl-Q (0x11) gives no key itself and turns the next key into its character
// code, so a reported Ctrl-Enter gives 10, not key::kCtrlEnter. A key without a character, such as
// an arrow, comes as itself and uses the prefix up, whereas a dropped sequence leaves it waiting.
// Esc followed by a letter is then two characters, though without the prefix the pair would be
// dropped as Alt.
INSTANTIATE_TEST_SUITE_P(
    Literal, DecodeTest,
    ::testing::Values(
        Case{"ctrl_v_esc", "\x16" + E, {27}}, Case{"ctrl_q_enter", "\x11\r", {13}},
        Case{"ctrl_v_ctrl_j", "\x16\n", {10}}, Case{"ctrl_v_letter", "\x16q", {'q'}},
        Case{"ctrl_v_ctrl_x", "\x16\x18", {24}}, Case{"ctrl_v_ctrl_v", "\x16\x16", {22}},
        Case{"ctrl_v_ctrl_y", "\x16\x19", {25}},
        Case{"ctrl_q_kitty_esc", "\x11" + E + "[27u", {27}},
        Case{"ctrl_q_kitty_ctrl_enter", "\x11" + E + "[13;5u", {10}},
        Case{"ctrl_v_cp437", "\x16\xc3\xa9", {0x82}},
        Case{"ctrl_v_arrow_is_arrow", "\x16" + E + "[A" + "\r", {key::kUp, key::kEnter}},
        Case{"ctrl_v_waits_past_drops", "\x16" + E + "[15~" + E, {27}},
        Case{"only_the_next_key", "\x16" + E + E, {27, key::kEsc}},
        // Pasted in one read: the Esc character and the letter, as typed.
        Case{"ctrl_v_esc_letter_pasted", "\x16" + E + "P" + "\x16" + E + "O", {27, 'P', 27, 'O'}},
        Case{"ctrl_q_esc_then_alt_letter", "\x11" + E + "x" + E + "y", {27, 'x'}}));

TEST(KeyDecoderTiming, LoneEscWaitsItsTime) {
  KeyDecoder d;
  d.feed("\x1b", 1000);
  EXPECT_EQ(d.next(1000), 0);
  // The wake time is absolute, arrival plus wait, and the key is due at that very moment, not one
  // later. With nothing pending it is -1.
  EXPECT_EQ(d.wake_at(), 1000 + kWait);
  EXPECT_EQ(d.next(1000 + kWait - 1), 0);
  EXPECT_EQ(d.next(1000 + kWait), key::kEsc);
  EXPECT_EQ(d.wake_at(), -1);
}

// The longest gap between bytes is 45, from 20 to 65, so the test relies on a wait longer than
// that.
TEST(KeyDecoderTiming, SequenceSplitAcrossReadsInTime) {
  KeyDecoder d;
  d.feed("\x1b", 0);
  EXPECT_EQ(d.next(10), 0);
  d.feed("[27;", 20);
  EXPECT_EQ(d.next(60), 0);  // the wait counts from the last byte
  d.feed("5u", 65);
  EXPECT_EQ(d.next(65), key::kCtrlEsc);
}

TEST(KeyDecoderTiming, LateByteAfterEscIsItsOwnKey) {
  // Both bytes wait unread (the program was busy); their arrival times
  // still tell a lone Esc from a sequence.
  KeyDecoder d;
  d.feed("\x1b", 0);
  d.feed("[", kWait + 5);
  d.feed("A", kWait + 5);
  // If the gap were ignored, the same three bytes would be read as the Up arrow.
  EXPECT_EQ(d.next(kWait + 5), key::kEsc);
  EXPECT_EQ(d.next(kWait + 5), '[');
  EXPECT_EQ(d.next(kWait + 5), 'A');
}

TEST(KeyDecoderTiming, StalledSequenceIsDroppedNotTyped) {
  KeyDecoder d;
  d.feed("\x1b[2", 0);
  EXPECT_EQ(d.next(kWait), 0);
  // The bytes are let go when the wait ends, so the later "x" cannot be taken as the end of the
  // old sequence.
  EXPECT_EQ(d.pending_bytes(), 0u);
  d.feed("x", kWait + 1);
  EXPECT_EQ(d.next(kWait + 1), 'x');
}

TEST(KeyDecoderBeep, OnlyForCharactersCodePageLacks) {
  KeyDecoder d;
  d.feed("\xe2\x82\xac\x1b[99x\xc3\xa9", 0);  // euro sign, unknown sequence, e acute
  // One call passes over both dropped items to reach the next real key. The beep is a flag that
  // take_beep() clears, so the second request finds none.
  EXPECT_EQ(d.next(0), 0x82);
  EXPECT_TRUE(d.take_beep());
  EXPECT_FALSE(d.take_beep());
}

}  // namespace
}  // namespace parcelo::tty

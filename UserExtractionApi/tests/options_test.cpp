// Extractor option text: word splitting, the option table, size forms and camera names as outside input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CameraOptionText.h"
#include "ExtractorOptions.h"

using vmo::ParseExtractorOptions;
using vmo::SplitOptionWords;

namespace {

// Drives the option parser from raw text to typed fields and pins down what it accepts, ignores
// and refuses. Text is first split into words, which are then matched against the declared
// options, so quoting mistakes show up later as wrong values. Size text has its own parser, whose
// result is empty for bad input. The last test joins the parts: a cleaned camera name is put into
// option text and parsed back, and must come out as a single value.
TEST(ExtractorOptionWords, BlanksSplitAndQuotesGroup) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // Each blank ends a word, so two leading blanks give two empty words before x. Quotes are
  // removed and may open in mid-word, an unclosed one runs to the end of the text, and a tab does
  // not split.
  const std::vector<Case> cases = {
      {"-c camsource", {"-c", "camsource"}},
      {"-c \"My Cam HD\" --fps 15", {"-c", "My Cam HD", "--fps", "15"}},
      {"a\"b c\"d", {"ab cd"}},
      {"  x", {"", "", "x"}},
      {"x  y ", {"x", "", "y", ""}},
      {"-c \"open to the end", {"-c", "open to the end"}},
      {"", {""}},
      {"tab\tstays", {"tab\tstays"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitOptionWords(c.text), c.words) << c.text;
}

TEST(ExtractorOptions, TypicalApplicationText) {
  const auto o = ParseExtractorOptions("-c camsource --fps 15 -s 1280x720");
  EXPECT_EQ(o.camera, "camsource");
  EXPECT_EQ(o.fps, 15);
  EXPECT_EQ(o.size, "1280x720");
  // Options missing from the text read as false here, while skipFrames and dnnQualityLevel fall
  // back to 0 and 1.
  EXPECT_FALSE(o.duty);
  EXPECT_FALSE(o.workers);
  EXPECT_EQ(o.skipFrames, 0);
  EXPECT_EQ(o.dnnQualityLevel, 1);
  EXPECT_FALSE(o.vertical);
  EXPECT_FALSE(o.gtalpha);
}

TEST(ExtractorOptions, QuotedNameWithBlanksIsOneValue) {
  EXPECT_EQ(ParseExtractorOptions("-c \"HD Pro Webcam C920\" --fps 30").camera, "HD Pro Webcam C920");
  // The quote opens after the equals sign, inside a word, and still keeps the blanks and the colon
  // in the value.
  EXPECT_EQ(ParseExtractorOptions("--camera=\"Integrated Camera: Integrated C\"").camera,
            "Integrated Camera: Integrated C");
}

TEST(ExtractorOptions, UndeclaredOptionsAndStrayWordsAreIgnored) {
  // The 7 after the undeclared option is dropped as a stray word, and the double blank adds an
  // empty word that must not disturb parsing either.
  const auto o = ParseExtractorOptions("--unknown 7 -c camsource stray --also=1  -q");
  EXPECT_EQ(o.camera, "camsource");
  EXPECT_FALSE(o.fps);
}

TEST(ExtractorOptions, ValueForms) {
  EXPECT_EQ(ParseExtractorOptions("--duty=40").duty, 40);
  EXPECT_EQ(ParseExtractorOptions("--duty 40").duty, 40);
  // The parser hands over the number as written; the range in the help text is not applied here.
  EXPECT_EQ(ParseExtractorOptions("--duty=-5").duty, -5);
  EXPECT_EQ(ParseExtractorOptions("-w3").workers, 3);
  EXPECT_EQ(ParseExtractorOptions("-w 3").workers, 3);
  EXPECT_EQ(ParseExtractorOptions("--work 2").workers, 2);  // unambiguous beginning of a long name
  // This name also begins with --camera, yet the value has to reach cameraVar.
  EXPECT_EQ(ParseExtractorOptions("--camera-var 4").cameraVar, 4);
  EXPECT_EQ(ParseExtractorOptions("--skip-frames 5 -o out.h5").skipFrames, 5);
  EXPECT_EQ(ParseExtractorOptions("--dnn-quality-level 2").dnnQualityLevel, 2);
  EXPECT_EQ(ParseExtractorOptions("--sfg=-30").sfg, -30);
  EXPECT_TRUE(ParseExtractorOptions("--gtalpha").gtalpha);
  EXPECT_TRUE(ParseExtractorOptions("-h").camera == std::nullopt);
  // These two switches are kept as text, so the comparison is with "1" and not with a number.
  EXPECT_EQ(ParseExtractorOptions("--gpu 1 --chromakey 0").gpu, "1");
  EXPECT_EQ(ParseExtractorOptions("--gpu 1 --chromakey 0").chromakey, "0");
  EXPECT_EQ(ParseExtractorOptions("-d rec.h5 --calib cal.yml").dump, "rec.h5");
  EXPECT_EQ(ParseExtractorOptions("-d rec.h5 --calib cal.yml").calib, "cal.yml");
}

TEST(ExtractorOptions, BooleanSpellings) {
  // Letter case does not matter, as TRUE and On show.
  for (const char* yes : {"1", "true", "TRUE", "yes", "On"}) {
    EXPECT_TRUE(ParseExtractorOptions(std::string("--vertical ") + yes).vertical) << yes;
  }
  for (const char* no : {"0", "false", "No", "off"}) {
    EXPECT_FALSE(ParseExtractorOptions(std::string("--vertical ") + no).vertical) << no;
  }
}

TEST(ExtractorOptions, MalformedTextsThrowTheParsersMessage) {
  // In order: not a number, not a boolean, value missing, option given twice, a beginning shared
  // by --camera and --camera-var, a number too large for a 32-bit int, and a value given to a
  // plain switch.
  for (const char* text : {"--fps fast", "--vertical maybe", "--fps", "--fps 1 --fps 2", "--cam x", "-w 99999999999",
                           "--gtalpha=1"}) {
    try {
      ParseExtractorOptions(text);
      // Records the failure without throwing, so the remaining texts are still tried.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::exception& e) {
      EXPECT_STRNE(e.what(), "") << text;
    }
  }
}

TEST(ExtractorOptions, TableDeclaresEveryOptionWithItsHelpText) {
  // Entries are compared by index, so the order of the table is part of the check. An option with
  // a short form shows it first and puts the long name in brackets.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"-h [ --help ]", "Print help"},
      {"-c [ --camera ]", "Camera type"},
      {"--calib", "Calibration file"},
      {"-d [ --dump ]", "Dump file"},
      {"-w [ --workers ]", "# of workers"},
      {"-o [ --output ]", "Unattended output"},
      {"-f [ --frames ]", "# of frames"},
      {"--skip-frames", "When in unattended output mode, skip this many frames"},
      {"--duty", "Duty cycle [0-100]"},
      {"--fps", "requested FPS [0-30]"},
      {"-s [ --size ]", "Output size"},
      {"--dnn-quality-level",
       "Quality level [0-2] (default is 1); higher value better quality, but need powerful hardware"},
      {"--gpu", "enable/disable gpu [0/1]"},
      {"--chromakey", "enable/disable chromakey UE[0/1]"},
      {"--gtalpha", "use ground truth alpha"},
      {"--sfg", "Skip fg weight threshold. Should be a negative value or zero[-100 - 0]"},
      {"--camera-var", "CameraID [-1-100], -1 mean list all available options"},
      {"--vertical", "Toggle vertical UE [0 (default) or 1]"},
  };
  const auto table = vmo::ExtractorOptionTable();
  // Stops the test on a length mismatch, since the loop would otherwise index past the shorter
  // list.
  ASSERT_EQ(table.size(), expected.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].displayName, expected[i].first);
    EXPECT_EQ(table[i].help, expected[i].second);
  }
}

TEST(ExtractorRequestedSize, Forms) {
  struct Case {
    const char* text;
    bool valid;
    int w, h;
  };
  // A lone number or a missing width is valid but yields 0 x 0, whereas a missing height, a zero,
  // a minus sign, an inner blank or a number beyond int range makes the whole text invalid.
  const Case cases[] = {
      {"1280x720", true, 1280, 720}, {"640X480", true, 640, 480}, {"640", true, 0, 0},  {"x480", true, 0, 0},
      {"+640x+480", true, 640, 480}, {"0x480", false, 0, 0},      {"640x", false, 0, 0}, {"wx480", false, 0, 0},
      {"640x-480", false, 0, 0},     {"640x480x2", false, 0, 0},  {"99999999999x1", false, 0, 0},
      {"64 0x480", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto s = vmo::ParseRequestedSize(c.text);
    ASSERT_EQ(s.has_value(), c.valid) << c.text;
    if (s) {
      EXPECT_EQ(s->width, c.w) << c.text;
      EXPECT_EQ(s->height, c.h) << c.text;
    }
  }
}

// A camera name is outside input: once it is in the option text, it must stay one value.
TEST(CameraOptionText, NameCannotSmuggleOptions) {
  // The names try a closing quote, an attached short option, a leading dash, line breaks and tabs,
  // and control characters.
  const std::string hostile[] = {
      "Cam\" --dump /tmp/evil.h5 --output \"/tmp/x",
      "Cam\" -o/tmp/x \"",
      "-d /tmp/evil.h5",
      "Cam\n--dump\t/tmp/x",
      "Cam\x7f\x01 --calib /etc/passwd",
  };
  for (const auto& name : hostile) {
    // The trailing option shows that the name's quoting is closed again: an open quote would
    // swallow it and leave fps unset.
    const std::string text = vmo::CameraOptionText(name) + " --fps 15";
    const auto o = ParseExtractorOptions(text);
    EXPECT_FALSE(o.dump) << name;
    EXPECT_FALSE(o.output) << name;
    EXPECT_FALSE(o.calib) << name;
    EXPECT_EQ(o.fps, 15) << name;
    ASSERT_TRUE(o.camera) << name;
    EXPECT_EQ(*o.camera, vmo::SanitizeCameraName(name)) << name;
    EXPECT_EQ(o.camera->find('"'), std::string::npos);
  }
  EXPECT_EQ(ParseExtractorOptions(vmo::CameraOptionText("HD Pro Webcam C920")).camera, "HD Pro Webcam C920");
  // Nothing left of the name: the text is refused rather than read as something else.
  EXPECT_THROW(ParseExtractorOptions(vmo::CameraOptionText("\"\"\x01") + " --dump x"), std::exception);
  // The wide-character overload drops the quote and the tab but keeps the accented letter.
  EXPECT_EQ(vmo::SanitizeCameraName(std::wstring(L"A\"B\tC\u00e9")), L"ABC\u00e9");
  // UTF-8 bytes above 0x7f are kept.
  EXPECT_EQ(vmo::SanitizeCameraName(std::string("Kam\xc3\xa9ra")), "Kam\xc3\xa9ra");
}

}  // namespace

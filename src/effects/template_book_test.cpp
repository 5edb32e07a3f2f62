#include "effects/template_book.h"

#include <gtest/gtest.h>

#include "support/effects_fixture.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct TemplateBookTest : ::testing::Test {
  TempDir tmp;
  fs::path file = templates_file_for(tmp.dirs());
  TemplateBook book{file};
  Lines lines;
};

TEST_F(TemplateBookTest, LivesBesideTheEffectsFolder) {
  EXPECT_EQ(file, tmp.path() / "app" / "templates.json");
  book.load();  // no file: no template, no line
  EXPECT_TRUE(book.own().empty());
  EXPECT_EQ(book.all(), builtin_templates());
  EXPECT_TRUE(lines.all().empty());
}

TEST_F(TemplateBookTest, AddedTemplatesAreWrittenAndReadBack) {
  const AddressTemplate node{"Node", "/node/{u}/{slot}", ValueForm::int255, false};
  const AddressTemplate server{"Server", "/layer/{id}/{param}", ValueForm::float100, false};
  const AddressTemplate zero{"Zero", "/{u}/ch/{slot}", ValueForm::float01, true};
  EXPECT_EQ(book.add(node), std::nullopt);
  EXPECT_EQ(book.add(server), std::nullopt);
  EXPECT_EQ(book.add(zero), std::nullopt);
  EXPECT_EQ(read_file(file), R"({
  "Node": {
    "address": "/node/{u}/{slot}",
    "form": "int255"
  },
  "Server": {
    "address": "/layer/{id}/{param}",
    "form": "float100"
  },
  "Zero": {
    "address": "/{u}/ch/{slot}",
    "form": "float01",
    "u_from_zero": true
  }
})");
  TemplateBook again(file);
  again.load();
  EXPECT_EQ(again.own(), (std::vector<AddressTemplate>{node, server, zero}));
  EXPECT_EQ(again.find("Server"), server);
  EXPECT_EQ(again.find("ola"), builtin_templates().front());

  EXPECT_EQ(book.remove("Server"), std::nullopt);
  EXPECT_TRUE(book.remove("ola"));  // built-ins stay
  again.load();
  EXPECT_EQ(again.own(), (std::vector<AddressTemplate>{node, zero}));
}

TEST_F(TemplateBookTest, BadTemplatesAreRefusedAndTheBookStaysAsItWas) {
  ASSERT_EQ(book.add({"Node", "/node/{u}/{slot}"}), std::nullopt);
  const std::string before = read_file(file);
  EXPECT_EQ(book.add({"node", "/other/{id}"}), "a template \"Node\" exists already");
  EXPECT_EQ(book.add({"qlc", "/other/{id}"}), "a template \"qlc\" exists already");
  EXPECT_NE(book.add({"X", "/x/{chan}"})->find("unknown field {chan}"), std::string::npos);
  EXPECT_NE(book.add({"X", "/x/1"})->find("no field"), std::string::npos);
  EXPECT_NE(book.add({"X", "/x y/{u}"})->find("no space"), std::string::npos);
  EXPECT_NE(book.add({"X", "/x#/{u}"})->find("no \"#\""), std::string::npos);
  EXPECT_EQ(book.own().size(), 1u);
  EXPECT_EQ(read_file(file), before);
}

TEST_F(TemplateBookTest, ABrokenFileIsKeptAsideAndTheBuiltinsStay) {
  for (const char* bytes : {"{\"Node\": {", "[1, 2]", "\"text\""}) {
    write_file(file, bytes);
    lines.take();
    book.load();
    EXPECT_TRUE(book.own().empty()) << bytes;
    EXPECT_EQ(book.all(), builtin_templates());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(fs::path(file.string() + ".bad")), bytes);
    const auto said = lines.take();
    ASSERT_EQ(said.size(), 1u) << bytes;
    EXPECT_TRUE(said[0].starts_with("[WARN] templates.json: ")) << said[0];
    EXPECT_TRUE(said[0].ends_with("; kept aside as " + file.string() +
                                  ".bad; only the built-in templates are offered"))
        << said[0];
  }
  // The next template starts a fresh file.
  EXPECT_EQ(book.add({"Node", "/node/{u}/{slot}"}), std::nullopt);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(TemplateBookTest, BadEntriesAreLeftOutWithAWarning) {
  write_file(file, R"({
    "Good": {"address": "/g/{u}/{slot}", "form": "int255"},
    "Unknown": {"address": "/u/{chan}"},
    "Bare": {"address": "/b/1"},
    "Spaced": {"address": "/s /{id}"},
    "Hash": {"address": "/h#/{id}"},
    "Form": {"address": "/f/{id}", "form": "loud"},
    "NoAddress": {"form": "int255"},
    "Zero": {"address": "/z/{id}", "u_from_zero": true},
    "ola": {"address": "/o/{id}"},
    "Good": {"address": "/again/{id}"},
    "Number": 5
  })");
  book.load();
  // nlohmann keeps the last of two equal keys.
  EXPECT_EQ(book.own(),
            (std::vector<AddressTemplate>{{"Good", "/again/{id}"}, {"ola (own)", "/o/{id}"}}));
  const auto said = lines.take();
  const std::vector<std::string> expected_starts = {
      "[WARN] templates.json: template \"Unknown\" left out: unknown field {chan}",
      "[WARN] templates.json: template \"Bare\" left out: no field",
      "[WARN] templates.json: template \"Spaced\" left out: an address holds no space",
      "[WARN] templates.json: template \"Hash\" left out: an address holds no \"#\"",
      "[WARN] templates.json: template \"Form\" left out: \"form\" must be",
      "[WARN] templates.json: template \"NoAddress\" left out: \"address\" must be text",
      "[WARN] templates.json: template \"Zero\" left out: only an address with {u}",
      "[WARN] templates.json: template \"ola\" has the name of a built-in template; kept as "
      "\"ola (own)\"",
      "[WARN] templates.json: template \"Number\" left out: not an object",
  };
  ASSERT_EQ(said.size(), expected_starts.size());
  for (std::size_t i = 0; i < said.size(); ++i)
    EXPECT_TRUE(said[i].starts_with(expected_starts[i])) << said[i];
  EXPECT_TRUE(fs::exists(file));  // a file with bad entries is not broken
}

// An operator's "eos" or "gma3" made before those were built in is kept under a free name, and
// the next save writes it under that name: nothing of the file is lost.
TEST_F(TemplateBookTest, AnOwnTemplateNamedAsABuiltinIsKeptUnderAFreeName) {
  write_file(file, R"js({
    "EOS": {"address": "/eos/chan/{id}", "form": "int255"},
    "gma3": {"address": "/gma3/Page2/Fader{slot}", "form": "float100"},
    "gma3 (own)": {"address": "/Page1/Fader{slot}", "form": "float100"}
  })js");
  book.load();
  EXPECT_EQ(book.own(), (std::vector<AddressTemplate>{
                            {"EOS (own)", "/eos/chan/{id}", ValueForm::int255, false},
                            {"gma3 (own 2)", "/gma3/Page2/Fader{slot}", ValueForm::float100, false},
                            {"gma3 (own)", "/Page1/Fader{slot}", ValueForm::float100, false}}));
  EXPECT_EQ(lines.take(),
            (std::vector<std::string>{
                "[WARN] templates.json: template \"EOS\" has the name of a built-in template; "
                "kept as \"EOS (own)\"",
                "[WARN] templates.json: template \"gma3\" has the name of a built-in template; "
                "kept as \"gma3 (own 2)\""}));
  EXPECT_EQ(book.find("eos")->address, "/eos/chan/{slot}/intens");

  ASSERT_EQ(book.add({"Node", "/node/{u}/{slot}"}), std::nullopt);
  TemplateBook again(file);
  again.load();
  EXPECT_TRUE(lines.take().empty());  // saved under the new names
  EXPECT_EQ(again.own().size(), 4u);
  EXPECT_EQ(again.find("gma3 (own 2)")->address, "/gma3/Page2/Fader{slot}");
}

}  // namespace
}  // namespace ondula

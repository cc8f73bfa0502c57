#include "serde/yaml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "base/panic_text.h"
#include "serde/test_records.h"

namespace korvane::serde_testing {
namespace {

using testkit::panic_text;

struct Handle {
  struct Output {
    friend bool operator==(const Output&, const Output&) = default;
  };
  std::variant<uint64_t, Output> value;
  friend bool operator==(const Handle&, const Handle&) = default;
};
KV_VARIANT(Handle, value, Input, Output);

struct NodeId {
  struct Bridge {
    std::string op;
    Handle handle;
    friend bool operator==(const Bridge&, const Bridge&) = default;
  };
  std::variant<std::string, Bridge> value;
  friend bool operator==(const NodeId&, const NodeId&) = default;
};
KV_TUPLE(NodeId::Bridge, op, handle);
KV_VARIANT(NodeId, value, OperatorName, AdjacentBridge);

struct Ctx {
  struct Main {
    bool dual_channel;
    friend bool operator==(const Main&, const Main&) = default;
  };
  struct Sub {
    friend bool operator==(const Sub&, const Sub&) = default;
  };
  std::variant<Main, Sub> value;
  friend bool operator==(const Ctx&, const Ctx&) = default;
};
KV_RECORD(Ctx::Main, dual_channel);
KV_VARIANT(Ctx, value, Main, Sub);

struct Options {
  std::optional<std::string> input;
  std::optional<Colour> format;
  uint64_t big = 0;
  double real = 0;
  std::string text;
  std::vector<uint8_t> list;
  std::map<std::string, uint8_t> map;
  Ctx ctx;
  bool gdb = false;
  friend bool operator==(const Options&, const Options&) = default;
};
KV_RECORD(Options, input, format, big, real, text, list, map, ctx, gdb);

TEST(Yaml, EmitsBlockText) {
  Options o;
  o.format = Colour::Green;
  o.big = std::numeric_limits<uint64_t>::max();
  o.real = -std::numeric_limits<double>::infinity();
  o.text = "true";
  o.ctx = Ctx{Ctx::Main{true}};
  EXPECT_EQ(to_yaml(o),
            "---\n"
            "input: ~\n"
            "format: Green\n"
            "big: 18446744073709551615\n"
            "real: -.inf\n"
            "text: \"true\"\n"
            "list: []\n"
            "map: {}\n"
            "ctx:\n"
            "  Main:\n"
            "    dual_channel: true\n"
            "gdb: false\n");
  const std::pair<std::string, std::string> scalars[] = {
      {"123", "\"123\""}, {"", "\"\""}, {"null", "\"null\""}, {"~", "\"~\""}, {" x", "\" x\""}, {"a: b", "\"a: b\""},
      {"- x", "\"- x\""}, {"plain text", "plain text"}, {"0x10", "\"0x10\""}, {"1.5", "\"1.5\""}, {"é", "é"},
      {"a]b & c", "a]b & c"}, {"...", "\"...\""}, {"... x", "\"... x\""}, {"a\u0085b", "\"a\\Nb\""},
      {"\u2028\u2029", "\"\\L\\P\""}, {"\ufeffx", "\"\\ufeffx\""}, {"x\ufffe", "\"x\\ufffe\""},
      {"\u0080\u009f", "\"\\x80\\x9f\""}, {"a\tb", "\"a\\tb\""}};
  for (const auto& [text, emitted] : scalars) EXPECT_EQ(to_yaml(text), "---\n" + emitted + "\n") << text;
  EXPECT_EQ(to_yaml(0.5), "---\n0.5\n");
  EXPECT_EQ(to_yaml(1.0), "---\n1.0\n");
  EXPECT_EQ(to_yaml(std::numeric_limits<double>::quiet_NaN()), "---\n.nan\n");
  EXPECT_EQ(to_yaml(std::vector<std::vector<uint8_t>>{{1, 2}, {}}), "---\n- - 1\n  - 2\n- []\n");
  EXPECT_EQ(to_yaml(std::vector<Inner>{{"a", 1}}), "---\n- name: a\n  level: 1\n");
  EXPECT_EQ(to_yaml(std::map<uint64_t, bool>{{3, true}}), "---\n3: true\n");
  // Inside a flow collection the flow indicators are quoted too.
  EXPECT_EQ(to_yaml(std::map<std::vector<std::string>, bool>{{{"a,b", "c"}, true}}), "---\n[\"a,b\", c]: true\n");
  // A key longer than the parser takes without "?" is written after "? ".
  const std::string long_key(1025, 'k');
  EXPECT_EQ(to_yaml(std::map<std::string, std::vector<uint8_t>>{{long_key, {1}}, {"k", {}}}),
            "---\nk: []\n? " + long_key + "\n:\n  - 1\n");
  EXPECT_EQ(to_yaml(std::vector<std::map<std::string, bool>>{{{long_key, true}}}),
            "---\n- ? " + long_key + "\n  : true\n");
  EXPECT_EQ(to_yaml(std::map<std::string, bool>{{std::string(1024, 'k'), true}}),
            "---\n" + std::string(1024, 'k') + ": true\n");
}

// Every string reads back as written, as a document, a map key and value, a
// list element and an element of a key written in flow style.
TEST(Yaml, StringsReadBackAsWritten) {
  const std::string label_stride = "LabelStride { label: \"x\", stride: [1, 2] } & *y !z | {a}: b #c";
  const std::string texts[] = {
      "", " ", "a ", " a", "a: b", "a:b", "a:", ":", "-", "- a", "-a", "?", "? a", "a #b", "a#b", "#",
      "a, b", "[a]", "a]b", "{", "}", "&a", "*a", "!a", "|", ">", "%a", "@", "`", "'", "\"", "\\",
      "---", "--- a", "...", "... a", "a\n--- b", "a\n...", "~", "null", "Null", "true", "yes", "off", "y",
      "1", "-1", "0x1f", "0o7", "1e3", ".inf", "-.nan", "007", "1_000", "0b", "a\tb", "\t", "a\rb", "\x01", "\x7f",
      "a\u0085b", "\u0080", "\u009f", "a\u2028b", "\u2029", "\ufeff", "a\ufeff", "\ufffe", "\uffff", "\u00a0",
      "é ü", "\U0001F600", label_stride, std::string(3000, 'x') + label_stride, std::string(1023, 'x') + "é",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    auto check = [](const auto& v) {
      using T = std::decay_t<decltype(v)>;
      const std::string text = to_yaml(v);
      auto back = from_yaml<T>(text);
      ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << text;
      EXPECT_TRUE(*back == v) << text;
    };
    check(t);
    check(std::map<std::string, std::string>{{t, t}, {t + "2", "2"}});
    check(std::vector<std::string>{t, t});
    check(std::map<std::vector<std::string>, std::string>{{{t, t}, t}});
    check(std::map<std::map<std::string, std::string>, uint8_t>{{{{t, t}}, 1}});
  }
}

template <class T>
std::string read_error(std::string_view text) {
  auto r = from_yaml<T>(text);
  return r ? "ok" : r.error().message();
}

// Two variant mappings around each sequence: its text nests three levels
// for each level of the reading budget.
struct Branch;
struct Twig {
  std::variant<std::vector<Branch>> value;
  friend bool operator==(const Twig&, const Twig&) = default;
};
struct Branch {
  struct End {
    friend bool operator==(const End&, const End&) = default;
  };
  std::variant<End, Twig> value;
  friend bool operator==(const Branch&, const Branch&) = default;
};
KV_VARIANT(Twig, value, Twigs);
KV_VARIANT(Branch, value, End, Grow);

// What the writer writes, the reader reads: the writer refuses a value
// deeper than either of the reader's limits.
TEST(Yaml, WritesNothingDeeperThanItReads) {
  auto nest = [](size_t depth) {
    Nest n;
    for (size_t i = 0; i < depth; ++i) n = Nest{{std::move(n)}};
    return n;
  };
  const Nest deepest = nest(127);  // with its innermost empty list, 128 levels
  auto back = from_yaml<Nest>(to_yaml(deepest));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, deepest);
  EXPECT_EQ(panic_text([&] { (void)to_yaml(nest(128)); }),
            "recursion limit exceeded: YAML is read at most 128 sequences, maps and records deep");

  auto branch = [](size_t depth) {
    Branch b;
    for (size_t i = 0; i < depth; ++i) b = Branch{Twig{std::vector<Branch>{std::move(b)}}};
    return b;
  };
  const Branch tallest = branch(85);  // 255 levels
  auto tall = from_yaml<Branch>(to_yaml(tallest));
  ASSERT_TRUE(tall.has_value()) << tall.error().message();
  EXPECT_EQ(*tall, tallest);
  EXPECT_EQ(panic_text([&] { (void)to_yaml(branch(86)); }),
            "recursion limit exceeded: YAML text nests at most 256 collections");
  EXPECT_EQ(read_error<Branch>(repeat("{Grow: {Twigs: [", 86) + "End" + repeat("]}}", 86)),
            "recursion limit exceeded at line 1 column 1368");

  // A tree built by hand is measured before it is written.
  YamlNode tree = YamlNode::seq({});
  for (int i = 0; i < 256; ++i) tree = YamlNode::seq({std::move(tree)});
  EXPECT_EQ(panic_text([&] { (void)emit_yaml(tree); }),
            "recursion limit exceeded: YAML text nests at most 256 collections");
}

TEST(Yaml, BuildsTheNodeTree) {
  const YamlNode n = to_yaml_node(std::tuple<uint64_t, int8_t, Shape>{uint64_t{1} << 63, -1, Shape{uint64_t{2}}});
  EXPECT_EQ(n, YamlNode::seq({YamlNode::real("9223372036854775808"), YamlNode::integer(-1),
                              YamlNode::map({YamlEntry{YamlNode::string("Count"), YamlNode::integer(2)}})}));
}

TEST(Yaml, ReadsEveryAllowedForm) {
  EXPECT_EQ(*from_yaml<Handle>("Output"), (Handle{Handle::Output{}}));
  EXPECT_EQ(*from_yaml<Handle>("{Input: 3}"), (Handle{uint64_t{3}}));
  EXPECT_EQ(*from_yaml<Handle>("{Output: ~}"), (Handle{Handle::Output{}}));
  EXPECT_EQ(*from_yaml<Handle>("{Output: null}"), (Handle{Handle::Output{}}));
  EXPECT_EQ(*from_yaml<NodeId>("!OperatorName matmul.*"), (NodeId{std::string("matmul.*")}));
  EXPECT_EQ(*from_yaml<NodeId>("{OperatorName: matmul.*}"), (NodeId{std::string("matmul.*")}));
  EXPECT_EQ(*from_yaml<NodeId>("AdjacentBridge: [op, Output]"), (NodeId{NodeId::Bridge{"op", Handle{Handle::Output{}}}}));
  EXPECT_EQ(*from_yaml<Ctx>("Main: [true]"), (Ctx{Ctx::Main{true}}));
  EXPECT_EQ(*from_yaml<Inner>("{level: 2, name: x, extra: [1, {a: b}]}"), (Inner{"x", 2}));
  EXPECT_EQ(*from_yaml<Inner>("[x, 3]"), (Inner{"x", 3}));
  EXPECT_EQ(*from_yaml<Inner>("name: x\nlevel: null"), (Inner{"x", std::nullopt}));
  EXPECT_EQ(*from_yaml<Inner>("name: x\nlevel: !!null ~"), (Inner{"x", std::nullopt}));
  EXPECT_EQ(*from_yaml<Numbers>("small: 0x10\nbig: 0o17\nmid: -0b11\nreal: 2"), (Numbers{false, 16, 15, -3, 0, 2.0}));
  EXPECT_EQ(*from_yaml<std::optional<std::string>>("''"), std::optional<std::string>(""));
  EXPECT_EQ(*from_yaml<std::optional<std::string>>("\"null\""), std::optional<std::string>("null"));
  EXPECT_EQ(*from_yaml<std::optional<std::string>>("[a]").value_or("?"), "?") ;
  const auto anchored = from_yaml<std::vector<Inner>>("- &A {name: a, level: 1}\n- *A\n");
  ASSERT_TRUE(anchored.has_value());
  EXPECT_EQ(anchored->at(1), (Inner{"a", 1}));
  EXPECT_EQ(*from_yaml<Nest>(repeat("[", 128) + repeat("]", 128)), from_yaml<Nest>(repeat("[", 128) + repeat("]", 128)).value());
}

// Each line's node holds ten aliases of the line before: the sixth line
// stands for more than a million nodes.
std::string alias_laughs() {
  std::string text = "a0: &a0 [" + repeat("x, ", 9) + "x]\n";
  for (int i = 1; i < 7; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + repeat(prev + ", ", 9) + prev + "]\n";
  }
  return text;
}

TEST(Yaml, RefusesMalformedInputWithPositions) {
  const std::tuple<std::string, std::string (*)(std::string_view), std::string, std::string> cases[] = {
      {"newtype variant as name", read_error<Handle>, "Input",
       "invalid type: unit variant, expected newtype variant at line 1 column 1"},
      {"tuple variant as name", read_error<NodeId>, "AdjacentBridge",
       "invalid type: unit variant, expected tuple variant at line 1 column 1"},
      {"struct variant as name", read_error<Ctx>, "Main",
       "invalid type: unit variant, expected struct variant at line 1 column 1"},
      {"tagged scalar reads as text", read_error<Handle>, "!Input 3",
       "invalid type: string \"3\", expected u64 at line 1 column 1"},
      {"unit variant given a value", read_error<Handle>, "{Output: 1}",
       "Output: invalid type: integer `1`, expected unit at line 1 column 10"},
      {"enum as sequence", read_error<Handle>, "[Input, 3]",
       "invalid type: sequence, expected string or singleton map at line 1 column 1"},
      {"enum map of two", read_error<Handle>, "{Input: 3, Output: ~}",
       "invalid length 2, expected map containing 1 entry at line 1 column 1"},
      {"enum empty map", read_error<Handle>, "{}", "invalid length 0, expected map containing 1 entry at line 1 column 1"},
      {"enum key is a sequence", read_error<Handle>, "{[a]: 1}",
       "invalid type: sequence, expected variant of enum `Handle` at line 1 column 2"},
      {"numeral as variant", read_error<Handle>, "1", "unknown variant `1`, expected `Input` or `Output` at line 1 column 1"},
      {"unknown of many", read_error<Colour>, "Pink",
       "unknown variant `Pink`, expected one of `Red`, `Green`, `Blue` at line 1 column 1"},
      {"tuple variant short", read_error<NodeId>, "AdjacentBridge: [op]",
       "AdjacentBridge: invalid length 1, expected tuple variant NodeId::AdjacentBridge with 2 elements at line 1 column 17"},
      {"struct variant empty sequence", read_error<Ctx>, "Main: []",
       "Main: invalid length 0, expected struct variant Ctx::Main with 1 element at line 1 column 7"},
      {"struct variant long sequence", read_error<Ctx>, "Main: [true, false]",
       "Main: invalid length 2, expected sequence of 1 element at line 1 column 7"},
      {"record as scalar", read_error<Inner>, "x", "invalid type: string \"x\", expected struct Inner at line 1 column 1"},
      {"record duplicate key", read_error<Inner>, "name: a\nname: a\n", "name: duplicate field `name` at line 2 column 1"},
      {"record missing key", read_error<Inner>, "level: 1\n", "missing field `name` at line 1 column 1"},
      {"record long sequence", read_error<Inner>, "[a, 1, 2]", "invalid length 3, expected sequence of 2 elements at line 1 column 1"},
      {"record short sequence", read_error<Inner>, "[a]", "invalid length 1, expected struct Inner with 2 elements at line 1 column 1"},
      {"nested path", read_error<std::vector<Inner>>, "- name: a\n- name: b\n  level: 300\n",
       "[1].level: invalid value: integer `300`, expected u8 at line 3 column 10"},
      {"leading zero is text", read_error<Numbers>, "big: 007", "big: invalid type: string \"007\", expected u64 at line 1 column 6"},
      {"quoted number is text", read_error<Numbers>, "big: \"7\"", "big: invalid type: string \"7\", expected u64 at line 1 column 6"},
      {"negative unsigned", read_error<Numbers>, "big: -1", "big: invalid value: integer `-1`, expected u64 at line 1 column 6"},
      {"bool given text", read_error<Numbers>, "on: yes", "on: invalid type: string \"yes\", expected a boolean at line 1 column 5"},
      {"string given number", read_error<Inner>, "name: 12", "name: invalid type: integer `12`, expected a string at line 1 column 7"},
      {"float given null", read_error<Numbers>, "real: ~", "real: invalid type: unit, expected f64 at line 1 column 7"},
      {"empty optional value is present", read_error<Inner>, "name: a\nlevel:\n",
       "level: invalid type: string \"\", expected u8 at line 2 column 7"},
      {"core null tag with text", read_error<Inner>, "name: a\nlevel: !!null x\n",
       "level: invalid value: string \"x\", expected null at line 2 column 8"},
      {"core int tag with text", read_error<Numbers>, "big: !!int x",
       "big: invalid value: string \"x\", expected an integer at line 1 column 6"},
      {"tuple short", read_error<std::tuple<uint8_t, bool>>, "[1]", "invalid length 1, expected a tuple of size 2 at line 1 column 1"},
      {"array long", read_error<std::array<uint8_t, 1>>, "[1, 2]", "invalid length 2, expected sequence of 1 element at line 1 column 1"},
      {"array as map", read_error<std::array<uint8_t, 1>>, "{}", "invalid type: map, expected an array of length 1 at line 1 column 1"},
      {"list as map", read_error<std::vector<uint8_t>>, "{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"map as list", read_error<std::map<std::string, bool>>, "[]", "invalid type: sequence, expected a map at line 1 column 1"},
      {"too deep", read_error<Nest>, repeat("[", 129) + repeat("]", 129),
       repeat("[0]", 128) + ": recursion limit exceeded at line 1 column 129"},
      // Text nested beyond twice the budget is refused while it is parsed,
      // so that deep text costs no more than shallow text.
      {"too deep to parse, flow", read_error<Nest>, repeat("[", 100000) + repeat("]", 100000),
       "recursion limit exceeded at line 1 column 257"},
      {"too deep to parse, block", read_error<Nest>, repeat("- ", 100000) + "[]",
       "recursion limit exceeded at line 1 column 513"},
      {"too deep through an alias", read_error<Nest>,
       "a: &a " + repeat("[", 200) + repeat("]", 200) + "\nb: " + repeat("[", 60) + "*a" + repeat("]", 60),
       "recursion limit exceeded at line 2 column 64"},
      {"aliases standing for too many nodes", read_error<Inner>, alias_laughs(),
       "alias expansion limit exceeded: aliases stand for more than 1000000 nodes at line 6 column 45"},
      {"aliases standing for too much text", read_error<std::vector<std::string>>,
       "- &s " + std::string(1 << 20, 'x') + "\n" + repeat("- *s\n", 70),
       "alias expansion limit exceeded: aliases stand for more than 67108864 bytes of text at line 66 column 3"},
      {"two documents", read_error<Inner>, "--- a\n--- b\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"no document", read_error<Inner>, "", "EOF while parsing a value"},
      {"unknown anchor", read_error<std::vector<Inner>>, "- *B\n", "unknown anchor `B` at line 1 column 3"},
  };
  for (const auto& [name, read, text, error] : cases) EXPECT_EQ(read(text), error) << name;
}

TEST(Yaml, ParsesDocumentsWithPositions) {
  auto doc = parse_yaml_document("a: &x [1, \"t\"]\nb: !!int 0x10\nc: *x\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  const YamlSourceNode& root = (*doc)[doc->root];
  ASSERT_EQ(root.kind, YamlSourceNode::Kind::Map);
  ASSERT_EQ(root.children.size(), 6u);
  const YamlSourceNode& seq = (*doc)[root.children[1]];
  EXPECT_EQ(seq.kind, YamlSourceNode::Kind::Seq);
  EXPECT_EQ(seq.line, 1u);
  EXPECT_EQ(seq.column, 4u);  // where its anchor stands
  EXPECT_EQ(root.children[5], root.children[1]);  // the alias names the anchored node
  const YamlSourceNode& quoted = (*doc)[seq.children[1]];
  EXPECT_FALSE(quoted.plain);
  EXPECT_EQ(resolve_yaml_scalar(quoted)->kind, YamlScalar::Kind::Str);
  auto tagged = resolve_yaml_scalar((*doc)[root.children[3]]);
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(tagged->u, 16u);

  // Syntax errors end with the position, whatever the parser adds.
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"a: [1, 2\n", "did not find expected ',' or ']' at line 2 column 1"},
      {"a: 1\n b: 2\n", "mapping values are not allowed in this context at line 2 column 3"},
      {"a: *y\n", "unknown anchor `y` at line 1 column 4"},
  };
  for (const Case& k : cases) {
    auto bad = parse_yaml_document(k.text);
    ASSERT_FALSE(bad.has_value()) << k.text;
    EXPECT_EQ(bad.error().message(), k.error) << k.text;
  }
}

TEST(Yaml, ResolvesScalarsAndDescribesThem) {
  struct Case {
    const char* text;
    YamlScalar::Kind kind;
    const char* found;
  };
  const Case cases[] = {
      {"~", YamlScalar::Kind::Null, "unit"},
      {"false", YamlScalar::Kind::Bool, "boolean `false`"},
      {"-0x10", YamlScalar::Kind::Int, "integer `-16`"},
      {"18446744073709551615", YamlScalar::Kind::UInt, "integer `18446744073709551615`"},
      {"18446744073709551616", YamlScalar::Kind::Float, "floating point `18446744073709552000.0`"},
      {"-.inf", YamlScalar::Kind::Float, "floating point `-inf`"},
      {"0x1ffffffffffffffff", YamlScalar::Kind::Str, "string \"0x1ffffffffffffffff\""},
      {"a\"b", YamlScalar::Kind::Str, "string \"a\\\"b\""},
  };
  for (const Case& k : cases) {
    YamlSourceNode node;
    node.text = k.text;
    const YamlScalar s = resolve_yaml_plain(k.text);
    EXPECT_EQ(s.kind, k.kind) << k.text;
    EXPECT_EQ(yaml_found(s, node), k.found) << k.text;
  }
  YamlSourceNode seven;
  seven.text = "7";
  const YamlScalar s = resolve_yaml_plain("7");
  EXPECT_EQ(yaml_unsigned(s, seven, 7, "u8").value(), 7u);
  EXPECT_EQ(yaml_unsigned(s, seven, 6, "u8").error().message(), "invalid value: integer `7`, expected u8");
  EXPECT_EQ(yaml_unsigned(resolve_yaml_plain("-1"), seven, 6, "u8").error().message(),
            "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(yaml_unsigned(resolve_yaml_plain("x"), seven, 6, "u8").error().message(),
            "invalid type: string \"7\", expected u8");
}

}  // namespace
}  // namespace korvane::serde_testing

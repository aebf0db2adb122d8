/*
 * Checks the JSON reader and writer against literal texts, with no browser involved. Parsing is
 * covered first: values, lookups that miss, broken surrogates and refused input. Quoting and
 * dumping are then fed back through the parser, so those last checks rely on the parsing shown to
 * work before them.
 */
#include "peers/Json.hpp"
#include <catch2/catch_test_macros.hpp>
#include <stdexcept>
#include <string>

using namespace peers;

TEST_CASE("Json reads DevTools replies and page values", "[peers]")
{
	SECTION("a reply with nesting, every escape and numbers of each form")
	{
		const auto reply = Json::Parse(
		  R"( {"id":7,"result":{"result":{"type":"string","value":"a\"b\\c\/d\b\f\n\r\t\u00e9\u2713\ud83c\udfa5"}},)"
		  R"("n":[0,-1,2.5,-0.25e2,1E3,true,false,null,[],{}],"sessionId":"S"} )");

		REQUIRE(reply["id"].Number() == 7);
		REQUIRE(
		  reply["result"]["result"]["value"].String() ==
		  "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xE2\x9C\x93\xF0\x9F\x8E\xA5");

		const Json& n = reply["n"];

		REQUIRE(n.Size() == 10);
		// The argument is the fallback for a non-number; -9 tells a parsed 0 from a failed read.
		REQUIRE(n[0].Number(-9) == 0);
		REQUIRE(n[1].Number() == -1);
		REQUIRE(n[2].Number() == 2.5);
		REQUIRE(n[3].Number() == -25);
		REQUIRE(n[4].Number() == 1000);
		REQUIRE(n[5].Bool());
		REQUIRE_FALSE(n[6].Bool(true));
		REQUIRE(n[7].IsNull());
		REQUIRE(n[8].GetType() == Json::Type::Array);
		REQUIRE(n[9].GetType() == Json::Type::Object);
	}

	SECTION("lookups that miss give null, never throw")
	{
		const auto value = Json::Parse(R"({"a":[1],"s":"x"})");

		// A null result accepts further key and index lookups, so a chain needs no check at each
		// step.
		REQUIRE(value["missing"]["deeper"][3].IsNull());
		REQUIRE(value["a"][1].IsNull());
		REQUIRE(value["s"]["a"].IsNull());
		REQUIRE(value["s"].Number(4) == 4);
		REQUIRE(value["a"].String().empty());
		REQUIRE_FALSE(value.Has("missing"));
		REQUIRE(value.Has("s"));
	}

	SECTION("lone surrogates decode as U+FFFD")
	{
		REQUIRE(Json::Parse(R"("\ud83c")").String() == "\xEF\xBF\xBD");
		REQUIRE(Json::Parse(R"("\udfa5x")").String() == "\xEF\xBF\xBDx");
		// The literal is split because \xBD followed directly by A would be read as one longer hex
		// escape.
		REQUIRE(Json::Parse(R"("\ud83c\u0041")").String() == "\xEF\xBF\xBD" "A");
	}

	SECTION("malformed documents are refused")
	{
		// Well-formed but nested past the limit (a stack guard).
		const std::string deep = std::string(150, '[') + std::string(150, ']');

		// 50 levels must pass and 150 must fail, so the limit may move only between them.
		REQUIRE(Json::Parse(std::string(50, '[') + std::string(50, ']')).Size() == 1);

		for (const std::string& text : {
		       std::string(""),
		       std::string("{"),
		       std::string(R"({"a" 1})"),
		       std::string(R"({"a":1,})"),
		       std::string("[1 2]"),
		       std::string("[1,]"),
		       std::string("tru"),
		       std::string("nul"),
		       std::string("01"),
		       std::string("1."),
		       std::string("-"),
		       std::string("1e"),
		       std::string(R"("abc)"),
		       std::string(R"("\x")"),
		       std::string(R"("\u12")"),
		       std::string(R"("\u12g4")"),
		       std::string("\"a\nb\""),
		       std::string("{} x"),
		       std::string("{1:2}"),
		       deep,
		     })
		{
			INFO(text);
			REQUIRE_THROWS_AS(Json::Parse(text), std::runtime_error);
		}
	}

	SECTION("quoting round-trips any text, also through Dump()")
	{
		// Ends in a NUL byte on purpose.
		const std::string text = std::string("q\"b\\n\n\r\t\x01\x1f \xE2\x80\xA8 \xC3\xA9") + '\0';
		const std::string quoted = Json::Quote(text);

		// No raw control character or line separator is left in the literal.
		REQUIRE(quoted.find('\n') == std::string::npos);
		REQUIRE(quoted.find('\x01') == std::string::npos);
		// U+2028 is legal raw in JSON but was long a line terminator in JavaScript, where quoted
		// text gets spliced into expressions.
		REQUIRE(quoted.find("\xE2\x80\xA8") == std::string::npos);
		REQUIRE(Json::Parse(quoted).String() == text);

		const auto value = Json::Parse(R"({"k":[1.5,"v",null,true,{"x":-2}]})");

		// Exact text is compared, so key spacing and number formatting are fixed too: -2 must not
		// become -2.0.
		REQUIRE(value.Dump() == R"({"k":[1.5,"v",null,true,{"x":-2}]})");
		REQUIRE(Json::Parse(value.Dump()).Dump() == value.Dump());
	}
}

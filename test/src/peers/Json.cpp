/*
 * Turns JSON text into a tree of Json values, reads that tree, and writes values back as text.
 * Parsing is recursive descent over one shared offset: Json::Parse builds a JsonParser, Document
 * reads one value through Value, which calls itself for elements and members, and then insists
 * that nothing but blanks is left. Any syntax error throws, so a caller gets a whole tree or none.
 * The accessors instead answer a wrong type or missing entry with a fallback or a shared null,
 * which lets lookups be chained. Quote does the escaping for Dump and can also be called alone.
 */
#include "peers/Json.hpp"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace peers
{
	// Single-use: pos only moves forward, apart from one step back in StringBody, and is not reset
	// between documents.
	class JsonParser
	{
	public:
		explicit JsonParser(const std::string& text) : text(text)
		{
		}

		Json Document()
		{
			Json value = Value(0);

			// Value stops right behind the value, so blanks at the end must be skipped before the
			// end check.
			SkipBlanks();

			if (this->pos != this->text.size())
			{
				Fail("trailing characters");
			}

			return value;
		}

	private:
		[[noreturn]] void Fail(const std::string& what) const
		{
			throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(this->pos));
		}

		void SkipBlanks()
		{
			while (this->pos < this->text.size())
			{
				const char c = this->text[this->pos];

				if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
				{
					break;
				}

				++this->pos;
			}
		}

		// Skips blanks but does not consume the character it returns; callers advance pos
		// themselves. Text that ends here throws, so an empty document fails too.
		char Peek()
		{
			SkipBlanks();

			if (this->pos >= this->text.size())
			{
				Fail("unexpected end");
			}

			return this->text[this->pos];
		}

		void Expect(char c)
		{
			if (Peek() != c)
			{
				Fail(std::string("expected '") + c + "'");
			}

			++this->pos;
		}

		void Literal(const char* word)
		{
			for (const char* p = word; *p; ++p, ++this->pos)
			{
				if (this->pos >= this->text.size() || this->text[this->pos] != *p)
				{
					Fail("bad literal");
				}
			}
		}

		Json Value(int depth)
		{
			// The outermost value has depth 0, so one at depth 101 is refused. This bounds the
			// recursion, and with it the stack use, for deeply nested input.
			if (depth > 100)
			{
				Fail("nesting too deep");
			}

			Json value;
			const char c = Peek();

			if (c == '{')
			{
				value.type = Json::Type::Object;
				++this->pos;

				if (Peek() == '}')
				{
					++this->pos;

					return value;
				}

				while (true)
				{
					// Also reached after a comma, so {"a":1,} fails here; in an array, [1,] fails
					// because ']' is taken for the start of a number.
					if (Peek() != '"')
					{
						Fail("expected a member name");
					}

					std::string key = StringBody();

					Expect(':');
					// Members are appended in text order and duplicate names are all kept.
					value.members.emplace_back(std::move(key), Value(depth + 1));

					if (Peek() == ',')
					{
						++this->pos;

						continue;
					}

					Expect('}');

					return value;
				}
			}

			if (c == '[')
			{
				value.type = Json::Type::Array;
				++this->pos;

				if (Peek() == ']')
				{
					++this->pos;

					return value;
				}

				while (true)
				{
					value.elements.push_back(Value(depth + 1));

					if (Peek() == ',')
					{
						++this->pos;

						continue;
					}

					Expect(']');

					return value;
				}
			}

			if (c == '"')
			{
				value.type   = Json::Type::String;
				value.string = StringBody();
			}
			else if (c == 't')
			{
				Literal("true");
				value.type    = Json::Type::Bool;
				value.boolean = true;
			}
			else if (c == 'f')
			{
				Literal("false");
				value.type = Json::Type::Bool;
			}
			else if (c == 'n')
			{
				// The type stays as it is, since a new Json is already null.
				Literal("null");
			}
			else
			{
				// Any other character lands here too; NumberBody rejects what cannot start a
				// number.
				value.type   = Json::Type::Number;
				value.number = NumberBody();
			}

			return value;
		}

		double NumberBody()
		{
			// The grammar is checked here; the conversion is strtod's.
			const size_t start = this->pos;
			auto digits        = [this]()
			{
				const size_t from = this->pos;

				while (this->pos < this->text.size() && this->text[this->pos] >= '0' && this->text[this->pos] <= '9')
				{
					++this->pos;
				}

				return this->pos - from;
			};
			auto at = [this](char c) { return this->pos < this->text.size() && this->text[this->pos] == c; };

			if (at('-'))
			{
				++this->pos;
			}

			// A leading zero must stand alone: for 01 the number ends after the 0, and the caller
			// then fails on the 1.
			if (at('0'))
			{
				++this->pos;
			}
			else if (digits() == 0)
			{
				Fail("bad number");
			}

			if (at('.'))
			{
				++this->pos;

				if (digits() == 0)
				{
					Fail("bad number");
				}
			}

			if (at('e') || at('E'))
			{
				++this->pos;

				if (at('+') || at('-'))
				{
					++this->pos;
				}

				if (digits() == 0)
				{
					Fail("bad number");
				}
			}

			// Only the checked span is converted. Given the whole text, strtod would also take
			// forms JSON lacks, such as hexadecimal 0x10.
			return std::strtod(this->text.substr(start, this->pos - start).c_str(), nullptr);
		}

		uint32_t Hex4()
		{
			// Checked once up front, so the loop can read four characters without testing for the
			// end.
			if (this->pos + 4 > this->text.size())
			{
				Fail("short \\u escape");
			}

			uint32_t value{ 0 };

			for (int i = 0; i < 4; ++i)
			{
				const char c = this->text[this->pos++];

				value <<= 4;

				if (c >= '0' && c <= '9')
				{
					value |= static_cast<uint32_t>(c - '0');
				}
				else if (c >= 'a' && c <= 'f')
				{
					value |= static_cast<uint32_t>(c - 'a' + 10);
				}
				else if (c >= 'A' && c <= 'F')
				{
					value |= static_cast<uint32_t>(c - 'A' + 10);
				}
				else
				{
					Fail("bad \\u escape");
				}
			}

			return value;
		}

		// Writes one code point as one to four bytes, six bits in each continuation byte. U+20AC,
		// for example, becomes E2 82 AC. The caller has already replaced lone surrogates.
		static void AppendUtf8(std::string& out, uint32_t cp)
		{
			if (cp < 0x80)
			{
				out.push_back(static_cast<char>(cp));
			}
			else if (cp < 0x800)
			{
				out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
				out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
			}
			else if (cp < 0x10000)
			{
				out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
				out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
				out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
			}
			else
			{
				out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
				out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
				out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
				out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
			}
		}

		// Expects pos on the opening quote and leaves it behind the closing one.
		std::string StringBody()
		{
			std::string out;

			++this->pos; // the opening quote

			while (true)
			{
				if (this->pos >= this->text.size())
				{
					Fail("unterminated string");
				}

				const char c = this->text[this->pos++];

				if (c == '"')
				{
					return out;
				}

				// The cast matters where char is signed: bytes from 0x80 up would be negative and
				// be taken for control characters.
				if (static_cast<unsigned char>(c) < 0x20)
				{
					Fail("control character in string");
				}

				if (c != '\\')
				{
					out.push_back(c);

					continue;
				}

				if (this->pos >= this->text.size())
				{
					Fail("unterminated escape");
				}

				const char e = this->text[this->pos++];

				switch (e)
				{
					case '"':
					case '\\':
					case '/':
						out.push_back(e);
						break;
					case 'b':
						out.push_back('\b');
						break;
					case 'f':
						out.push_back('\f');
						break;
					case 'n':
						out.push_back('\n');
						break;
					case 'r':
						out.push_back('\r');
						break;
					case 't':
						out.push_back('\t');
						break;
					case 'u':
					{
						uint32_t cp = Hex4();

						// A high surrogate must be followed by a low one; lone
						// surrogates become U+FFFD, as browsers decode them.
						if (cp >= 0xD800 && cp <= 0xDBFF)
						{
							if (
							  this->pos + 1 < this->text.size() && this->text[this->pos] == '\\' &&
							  this->text[this->pos + 1] == 'u')
							{
								const size_t save = this->pos;

								this->pos += 2;

								const uint32_t low = Hex4();

								if (low >= 0xDC00 && low <= 0xDFFF)
								{
									// Each half carries ten bits: D83D and DE00 give 0x10000 +
									// 0xF400 + 0x200 = 0x1F600.
									cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
								}
								else
								{
									cp        = 0xFFFD;
									this->pos = save;
								}
							}
							else
							{
								cp = 0xFFFD;
							}
						}
						else if (cp >= 0xDC00 && cp <= 0xDFFF)
						{
							cp = 0xFFFD;
						}

						AppendUtf8(out, cp);
						break;
					}
					default:
						Fail("bad escape");
				}
			}
		}

	private:
		// A reference, so the text must outlive the parser; Parse finishes with it inside one
		// expression.
		const std::string& text;
		size_t pos{ 0 };
	};

	Json Json::Parse(const std::string& text)
	{
		return JsonParser(text).Document();
	}

	std::string Json::Quote(const std::string& text)
	{
		std::string out = "\"";

		for (const char c : text)
		{
			switch (c)
			{
				case '"':
					out += "\\\"";
					break;
				case '\\':
					out += "\\\\";
					break;
				case '\n':
					out += "\\n";
					break;
				case '\r':
					out += "\\r";
					break;
				case '\t':
					out += "\\t";
					break;
				default:
					if (static_cast<unsigned char>(c) < 0x20)
					{
						char buf[8];

						std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned char>(c));
						out += buf;
					}
					else
					{
						out.push_back(c);
					}
			}
		}

		// U+2028 and U+2029 are valid in JSON but end a line in older
		// JavaScript; the text may be pasted into an expression.
		std::string safe;

		for (size_t i = 0; i < out.size(); ++i)
		{
			// Near the end compare sees fewer than three bytes and reports a difference, so out[i
			// + 2] is read only after a full match.
			if (out.compare(i, 3, "\xE2\x80\xA8") == 0 || out.compare(i, 3, "\xE2\x80\xA9") == 0)
			{
				safe += out[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
				i += 2;
			}
			else
			{
				safe.push_back(out[i]);
			}
		}

		return safe + "\"";
	}

	bool Json::Bool(bool fallback) const
	{
		return this->type == Type::Bool ? this->boolean : fallback;
	}

	double Json::Number(double fallback) const
	{
		return this->type == Type::Number ? this->number : fallback;
	}

	const std::string& Json::String() const
	{
		// Static because a reference is returned and must stay valid after the call.
		static const std::string empty;

		return this->type == Type::String ? this->string : empty;
	}

	size_t Json::Size() const
	{
		return this->type == Type::Array ? this->elements.size()
		       : this->type == Type::Object ? this->members.size()
		                                    : 0;
	}

	const Json& Json::operator[](size_t index) const
	{
		static const Json null;

		return this->type == Type::Array && index < this->elements.size() ? this->elements[index] : null;
	}

	// Searches linearly, so the first of duplicate names wins. Values other than objects have no
	// members and give null.
	const Json& Json::operator[](const std::string& key) const
	{
		static const Json null;

		for (const auto& [name, value] : this->members)
		{
			if (name == key)
			{
				return value;
			}
		}

		return null;
	}

	// Tells a member whose value is null from a missing one, which operator[] cannot.
	bool Json::Has(const std::string& key) const
	{
		for (const auto& member : this->members)
		{
			if (member.first == key)
			{
				return true;
			}
		}

		return false;
	}

	std::string Json::Dump() const
	{
		switch (this->type)
		{
			case Type::Null:
				return "null";
			case Type::Bool:
				return this->boolean ? "true" : "false";
			case Type::Number:
			{
				// JSON has no infinity or NaN, yet parsing 1e999 yields infinity through strtod.
				if (!std::isfinite(this->number))
				{
					return "null";
				}

				char buf[32];

				// 17 significant digits let a double be read back exactly, though 0.1 prints as
				// 0.10000000000000001. The longest result has 24 characters.
				std::snprintf(buf, sizeof(buf), "%.17g", this->number);

				return buf;
			}
			case Type::String:
				return Quote(this->string);
			case Type::Array:
			{
				std::string out = "[";

				for (size_t i = 0; i < this->elements.size(); ++i)
				{
					out += (i ? "," : "") + this->elements[i].Dump();
				}

				return out + "]";
			}
			case Type::Object:
			{
				std::string out = "{";

				for (size_t i = 0; i < this->members.size(); ++i)
				{
					out += (i ? "," : "") + Quote(this->members[i].first) + ":" + this->members[i].second.Dump();
				}

				return out + "}";
			}
		}

		return "null";
	}
} // namespace peers

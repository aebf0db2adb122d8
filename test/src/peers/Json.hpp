#ifndef SV_TEST_PEERS_JSON_HPP
#define SV_TEST_PEERS_JSON_HPP

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace peers
{
	// A small JSON reader for the browser's DevTools replies and what the
	// page returns. It accepts RFC 8259 documents (nesting up to 100 levels)
	// and throws std::runtime_error on anything else. Lookups never throw: a
	// missing member or index, or a lookup in a value of another type, gives a
	// null value, so `reply["result"]["result"]["value"]` is safe to write.
	class Json
	{
	public:
		enum class Type
		{
			Null,
			Bool,
			Number,
			String,
			Array,
			Object
		};

	public:
		static Json Parse(const std::string& text);
		// `text` as a JSON string literal, quotes included.
		static std::string Quote(const std::string& text);

	public:
		Type GetType() const
		{
			return this->type;
		}
		bool IsNull() const
		{
			return this->type == Type::Null;
		}
		// The value, or the fallback when the type differs.
		bool Bool(bool fallback = false) const;
		double Number(double fallback = 0) const;
		const std::string& String() const;
		// Array elements or object members; empty for other types.
		size_t Size() const;
		const Json& operator[](size_t index) const;
		const Json& operator[](const std::string& key) const;
		bool Has(const std::string& key) const;
		const std::vector<std::pair<std::string, Json>>& Members() const
		{
			return this->members;
		}
		// Compact JSON text of the value (for messages and logs).
		std::string Dump() const;

	private:
		friend class JsonParser;

		Type type{ Type::Null };
		bool boolean{ false };
		double number{ 0 };
		std::string string;
		std::vector<Json> elements;
		std::vector<std::pair<std::string, Json>> members;
	};
} // namespace peers

#endif

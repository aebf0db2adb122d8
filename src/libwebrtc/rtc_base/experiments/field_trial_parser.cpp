// Splits a trial's group into items and hands each one to the parameter object with the matching
// key, which converts the text through ParseTypedParameter() and stores it. A failed conversion
// comes back as an empty optional and leaves the stored value alone, so a bad item does not stop
// the items after it. The instantiations at the end supply the template code that the header
// declares extern.
#define SV_CLASS "webrtc::FieldTrialParser"

#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"
#include "Logger.hpp"
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

namespace webrtc
{
	void ParseFieldTrial(
	  std::initializer_list<FieldTrialParameterInterface*> fields, std::string_view trialString)
	{
		std::map<std::string, FieldTrialParameterInterface*> fieldMap;
		FieldTrialParameterInterface* keyless{ nullptr };

		// When fields share a key, or several have an empty one, the last one listed receives the
		// items and the others keep their values.
		for (auto* field : fields)
		{
			if (field->key().empty())
			{
				keyless = field;
			}
			else
			{
				fieldMap[field->key()] = field;
			}
		}

		const std::string trial{ trialString };
		size_t pos{ 0u };

		while (pos < trial.size())
		{
			size_t valueEnd = trial.find(',', pos);

			if (valueEnd == std::string::npos)
			{
				valueEnd = trial.size();
			}

			size_t colon = trial.find(':', pos);

			if (colon == std::string::npos)
			{
				colon = trial.size();
			}

			// The colon found may belong to a later item, so the nearer position ends the key. In
			// "a,b:5" the first item has valueEnd 1 and colon 3, giving key "a" without a value;
			// the second has keyEnd 3 and valueEnd 5, giving "b" and "5".
			const size_t keyEnd = std::min(valueEnd, colon);
			const std::string key = trial.substr(pos, keyEnd - pos);
			std::optional<std::string> optValue;

			// True exactly when a colon ended the key: "b:" passes an empty text on, "b" passes
			// none.
			if (keyEnd + 1 <= valueEnd)
			{
				optValue.emplace(trial.substr(keyEnd + 1, valueEnd - keyEnd - 1));
			}

			pos = valueEnd + 1;

			auto it = fieldMap.find(key);

			if (it != fieldMap.end())
			{
				if (!it->second->Parse(std::move(optValue)))
				{
					SV_WARN_TAG(
					  bwe, "Failed to read field with key: '%s' in trial: \"%s\"", key.c_str(), trial.c_str());
				}
			}
			else if (!optValue && keyless && !key.empty())
			{
				// The bare word is itself the value here; a word equal to a declared key is taken
				// by the branch above.
				if (!keyless->Parse(key))
				{
					SV_WARN_TAG(
					  bwe,
					  "Failed to read empty key field with value: '%s' in trial: \"%s\"",
					  key.c_str(),
					  trial.c_str());
				}
			}
			else
			{
				SV_DEBUG_TAG(
				  bwe, "No field with key: '%s' (found in trial: \"%s\")", key.c_str(), trial.c_str());
			}
		}

		// Runs for an empty trial string too, and for fields that no item named.
		for (auto* field : fields)
		{
			field->ParseDone();
		}
	}

	template<>
	std::optional<bool> ParseTypedParameter<bool>(const std::string& str)
	{
		if (str == "true" || str == "1")
		{
			return true;
		}
		if (str == "false" || str == "0")
		{
			return false;
		}

		return std::nullopt;
	}

	// Reads what a C "%i" scan reads at the start of the text: optional
	// blanks and sign, then a hexadecimal number after "0x", an octal one
	// after a leading "0" or a decimal one ("08" reads as 0 and "0x10" as
	// 16); trailing text is ignored. strtol() follows the same rules but,
	// unlike the scan, defines what happens on overflow: a number outside the
	// int range is refused here instead of wrapping.
	template<>
	std::optional<int> ParseTypedParameter<int>(const std::string& str)
	{
		const char* begin = str.c_str();
		char* end{ nullptr };

		// strtol() does not clear errno on success, so a stale ERANGE would make the check below
		// refuse a good number.
		errno           = 0;
		const long value = std::strtol(begin, &end, 0);

		if (end == begin)
		{
			return std::nullopt;
		}
		if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
		{
			return std::nullopt;
		}

		return static_cast<int>(value);
	}

	// A floating-point number at the start, then (after optional blanks) one
	// more character: "%" divides by 100, anything else is ignored.
	template<>
	std::optional<double> ParseTypedParameter<double>(const std::string& str)
	{
		const char* begin = str.c_str();
		char* end{ nullptr };
		double value = std::strtod(begin, &end);

		if (end == begin)
		{
			return std::nullopt;
		}

		while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end)))
		{
			++end;
		}

		if (*end == '%')
		{
			// Both "50%" and "50 %" give 0.5.
			value /= 100.0;
		}

		return value;
	}

	template<>
	std::optional<std::string> ParseTypedParameter<std::string>(const std::string& str)
	{
		return str;
	}

	bool FieldTrialFlag::Parse(std::optional<std::string> strValue)
	{
		if (!strValue)
		{
			this->value_ = true;

			return true;
		}

		// "key:false" or "key:0" turns off a flag whose default is on; text that is not a boolean
		// is refused without a change.
		auto value = ParseTypedParameter<bool>(*strValue);

		if (!value)
		{
			return false;
		}

		this->value_ = *value;

		return true;
	}

	AbstractFieldTrialEnum::AbstractFieldTrialEnum(
	  std::string_view key, int defaultValue, std::map<std::string, int> mapping)
	  : FieldTrialParameterInterface(key), value_(defaultValue), enum_mapping_(std::move(mapping))
	{
		for (const auto& [name, value] : this->enum_mapping_)
		{
			// Collects the mapped numbers for the check in Parse(); the default is not among them
			// unless the mapping holds it.
			this->valid_values_.insert(value);
		}
	}

	bool AbstractFieldTrialEnum::Parse(std::optional<std::string> strValue)
	{
		if (!strValue)
		{
			return false;
		}

		auto it = this->enum_mapping_.find(*strValue);

		if (it != this->enum_mapping_.end())
		{
			this->value_ = it->second;

			return true;
		}

		// A text is read as a number only when no name equals it, and the number must be a mapped
		// one. With "off" as 0 and "on" as 2, "2" is accepted and "1" refused.
		auto value = ParseTypedParameter<int>(*strValue);

		if (value && this->valid_values_.count(*value) != 0)
		{
			this->value_ = *value;

			return true;
		}

		return false;
	}

	template class FieldTrialParameter<bool>;
	template class FieldTrialParameter<int>;
	template class FieldTrialParameter<double>;
	template class FieldTrialParameter<std::string>;
	template class FieldTrialConstrained<int>;
	template class FieldTrialConstrained<double>;
	template class FieldTrialOptional<bool>;
	template class FieldTrialOptional<int>;
	template class FieldTrialOptional<double>;
	template class FieldTrialOptional<std::string>;
} // namespace webrtc

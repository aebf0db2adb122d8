#ifndef SV_LIBWEBRTC_RTC_BASE_EXPERIMENTS_FIELD_TRIAL_PARSER_HPP
#define SV_LIBWEBRTC_RTC_BASE_EXPERIMENTS_FIELD_TRIAL_PARSER_HPP

// Typed tunables read from a trial's group. A group carries a
// comma-separated list of "key" or "key:value" items; a component declares
// its tunables as parameter objects with a key and a default, hands them to
// ParseFieldTrial() together with the group, and reads the values from the
// objects afterwards.

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace webrtc
{
	class FieldTrialParameterInterface
	{
	public:
		virtual ~FieldTrialParameterInterface() = default;

		const std::string& key() const
		{
			return this->key_;
		}

	protected:
		explicit FieldTrialParameterInterface(std::string_view key) : key_(key)
		{
		}
		FieldTrialParameterInterface(const FieldTrialParameterInterface&)            = default;
		FieldTrialParameterInterface& operator=(const FieldTrialParameterInterface&) = default;
		FieldTrialParameterInterface(FieldTrialParameterInterface&&)                 = default;
		FieldTrialParameterInterface& operator=(FieldTrialParameterInterface&&)      = default;

	public:
		// Takes the text after the key's colon, or nothing when the key was
		// written alone. True when the text was accepted and stored.
		virtual bool Parse(std::optional<std::string> strValue) = 0;
		// Called once after a whole parse.
		virtual void ParseDone()
		{
		}

	private:
		std::string key_;
	};

	// Parses `trialString` into the parameters (see the grammar above). An
	// unknown key is not an error; a rejected value keeps the parameter's
	// previous value and logs a warning.
	void ParseFieldTrial(
	  std::initializer_list<FieldTrialParameterInterface*> fields, std::string_view trialString);

	// Value parsers: nothing when the text is not a valid T.
	template<typename T>
	std::optional<T> ParseTypedParameter(const std::string& str);

	template<>
	std::optional<bool> ParseTypedParameter<bool>(const std::string& str);
	template<>
	std::optional<int> ParseTypedParameter<int>(const std::string& str);
	template<>
	std::optional<double> ParseTypedParameter<double>(const std::string& str);
	template<>
	std::optional<std::string> ParseTypedParameter<std::string>(const std::string& str);

	template<typename T>
	class FieldTrialParameter : public FieldTrialParameterInterface
	{
	public:
		FieldTrialParameter(std::string_view key, T defaultValue)
		  : FieldTrialParameterInterface(key), value_(std::move(defaultValue))
		{
		}

	public:
		T Get() const
		{
			return this->value_;
		}
		operator T() const
		{
			return Get();
		}
		const T* operator->() const
		{
			return &this->value_;
		}
		void SetForTest(T value)
		{
			this->value_ = std::move(value);
		}

	protected:
		bool Parse(std::optional<std::string> strValue) override
		{
			if (!strValue)
			{
				return false;
			}

			auto value = ParseTypedParameter<T>(*strValue);

			if (!value)
			{
				return false;
			}

			this->value_ = std::move(*value);

			return true;
		}

	private:
		T value_;
	};

	// A value with a default that only accepts texts within inclusive bounds.
	template<typename T>
	class FieldTrialConstrained : public FieldTrialParameterInterface
	{
	public:
		FieldTrialConstrained(
		  std::string_view key, T defaultValue, std::optional<T> lowerLimit, std::optional<T> upperLimit)
		  : FieldTrialParameterInterface(key),
		    value_(defaultValue),
		    lower_limit_(lowerLimit),
		    upper_limit_(upperLimit)
		{
		}

	public:
		T Get() const
		{
			return this->value_;
		}
		operator T() const
		{
			return Get();
		}
		const T* operator->() const
		{
			return &this->value_;
		}

	protected:
		bool Parse(std::optional<std::string> strValue) override
		{
			if (!strValue)
			{
				return false;
			}

			auto value = ParseTypedParameter<T>(*strValue);

			if (!value)
			{
				return false;
			}
			if (this->lower_limit_ && *value < *this->lower_limit_)
			{
				return false;
			}
			if (this->upper_limit_ && *value > *this->upper_limit_)
			{
				return false;
			}

			this->value_ = *value;

			return true;
		}

	private:
		T value_;
		std::optional<T> lower_limit_;
		std::optional<T> upper_limit_;
	};

	// A value that may be absent; the key written alone clears it.
	template<typename T>
	class FieldTrialOptional : public FieldTrialParameterInterface
	{
	public:
		explicit FieldTrialOptional(std::string_view key) : FieldTrialParameterInterface(key)
		{
		}
		FieldTrialOptional(std::string_view key, std::optional<T> defaultValue)
		  : FieldTrialParameterInterface(key), value_(std::move(defaultValue))
		{
		}

	public:
		std::optional<T> GetOptional() const
		{
			return this->value_;
		}
		// Throws std::bad_optional_access when empty: test first.
		const T& Value() const
		{
			return this->value_.value();
		}
		const T& operator*() const
		{
			return this->value_.value();
		}
		const T* operator->() const
		{
			return &this->value_.value();
		}
		explicit operator bool() const
		{
			return this->value_.has_value();
		}

	protected:
		bool Parse(std::optional<std::string> strValue) override
		{
			if (!strValue)
			{
				this->value_.reset();

				return true;
			}

			auto value = ParseTypedParameter<T>(*strValue);

			if (!value)
			{
				return false;
			}

			this->value_ = std::move(*value);

			return true;
		}

	private:
		std::optional<T> value_;
	};

	// An on/off switch, turned on by writing its key alone.
	class FieldTrialFlag : public FieldTrialParameterInterface
	{
	public:
		explicit FieldTrialFlag(std::string_view key) : FieldTrialFlag(key, false)
		{
		}
		FieldTrialFlag(std::string_view key, bool defaultValue)
		  : FieldTrialParameterInterface(key), value_(defaultValue)
		{
		}

	public:
		bool Get() const
		{
			return this->value_;
		}
		operator bool() const
		{
			return this->value_;
		}

	protected:
		bool Parse(std::optional<std::string> strValue) override;

	private:
		bool value_;
	};

	// An enumeration written by name or by number.
	class AbstractFieldTrialEnum : public FieldTrialParameterInterface
	{
	public:
		AbstractFieldTrialEnum(
		  std::string_view key, int defaultValue, std::map<std::string, int> mapping);
		AbstractFieldTrialEnum(const AbstractFieldTrialEnum&) = default;

	protected:
		bool Parse(std::optional<std::string> strValue) override;

	protected:
		int value_;
		std::map<std::string, int> enum_mapping_;
		std::set<int> valid_values_;
	};

	// Typed view of an enumeration parameter.
	template<typename T>
	class FieldTrialEnum : public AbstractFieldTrialEnum
	{
	public:
		FieldTrialEnum(std::string_view key, T defaultValue, const std::map<std::string, T>& mapping)
		  : AbstractFieldTrialEnum(key, static_cast<int>(defaultValue), ToIntMap(mapping))
		{
		}

	public:
		T Get() const
		{
			return static_cast<T>(this->value_);
		}
		operator T() const
		{
			return Get();
		}

	private:
		static std::map<std::string, int> ToIntMap(const std::map<std::string, T>& mapping)
		{
			std::map<std::string, int> out;

			for (const auto& [name, value] : mapping)
			{
				out[name] = static_cast<int>(value);
			}

			return out;
		}
	};

	extern template class FieldTrialParameter<bool>;
	extern template class FieldTrialParameter<int>;
	extern template class FieldTrialParameter<double>;
	extern template class FieldTrialParameter<std::string>;
	extern template class FieldTrialConstrained<int>;
	extern template class FieldTrialConstrained<double>;
	extern template class FieldTrialOptional<bool>;
	extern template class FieldTrialOptional<int>;
	extern template class FieldTrialOptional<double>;
	extern template class FieldTrialOptional<std::string>;
} // namespace webrtc

#endif

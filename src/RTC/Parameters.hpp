#ifndef SV_RTC_PARAMETERS_HPP
#define SV_RTC_PARAMETERS_HPP

#include "FBS/rtpParameters_generated.h"
#include "Utils/DenseHashMap.hpp"
#include <flatbuffers/flatbuffers.h>
#include <cstdint>
#include <string>
#include <vector>

namespace RTC
{
	// Typed key-value list of a codec or header extension ("apt", "usedtx"...).
	// Each value keeps the kind it arrived with; accessors never convert.
	class Parameters
	{
	public:
		class Value
		{
		public:
			// Numbers equal the member tags of FBS::RtpParameters::Value.
			enum class Type : uint8_t
			{
				BOOLEAN           = 1,
				INTEGER           = 2,
				DOUBLE            = 3,
				STRING            = 4,
				ARRAY_OF_INTEGERS = 5
			};

		public:
			explicit Value(bool booleanValue) : type(Type::BOOLEAN), booleanValue(booleanValue)
			{
			}
			explicit Value(int32_t integerValue) : type(Type::INTEGER), integerValue(integerValue)
			{
			}
			explicit Value(double doubleValue) : type(Type::DOUBLE), doubleValue(doubleValue)
			{
			}
			explicit Value(std::string stringValue)
			  : type(Type::STRING), stringValue(std::move(stringValue))
			{
			}
			// Without this a string literal would pick the bool constructor.
			explicit Value(const char* stringValue) : type(Type::STRING), stringValue(stringValue)
			{
			}
			explicit Value(std::vector<int32_t> arrayOfIntegers)
			  : type(Type::ARRAY_OF_INTEGERS), arrayOfIntegers(std::move(arrayOfIntegers))
			{
			}

		public:
			Type type;
			bool booleanValue{ false };
			int32_t integerValue{ 0 };
			double doubleValue{ 0.0 };
			std::string stringValue;
			std::vector<int32_t> arrayOfIntegers;
		};

	public:
		std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;
		void Set(const flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>* data);
		bool HasBoolean(const std::string& key) const;
		bool HasInteger(const std::string& key) const;
		bool HasPositiveInteger(const std::string& key) const;
		bool HasDouble(const std::string& key) const;
		bool HasString(const std::string& key) const;
		bool HasArrayOfIntegers(const std::string& key) const;
		bool IncludesInteger(const std::string& key, int32_t integer) const;
		bool GetBoolean(const std::string& key) const;
		int32_t GetInteger(const std::string& key) const;
		double GetDouble(const std::string& key) const;
		const std::string& GetString(const std::string& key) const;
		const std::vector<int32_t>& GetArrayOfIntegers(const std::string& key) const;

	private:
		// Insertion order is kept: values are written back in arrival order.
		Utils::DenseHashMap<std::string, Value> mapKeyValues;
	};
} // namespace RTC

#endif

// Moves typed key-value parameters between their FlatBuffers form and an in-memory map. Set()
// reads received entries into the map, keeping the kind given by each union tag, and FillBuffer()
// writes the map back out as parameter tables. The accessors work in pairs on the same map: a Has
// method checks both the presence and the kind of a value, while a Get method asserts presence
// alone. Callers should therefore ask the matching Has method before a Get.
#define SV_CLASS "RTC::Parameters"

#include "RTC/Parameters.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <algorithm>

namespace RTC
{
	/* Instance methods. */

	std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> Parameters::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// Holds one offset per map entry, in map order. The offsets refer to tables inside the
		// given builder, so they are of use only with that builder.
		std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters;

		parameters.reserve(this->mapKeyValues.size());

		for (const auto& [key, value] : this->mapKeyValues)
		{
			// FlatBuffers does not allow a table to be started while another is being built. The
			// value table is therefore finished first, and only its offset goes into the parameter
			// table below. Union() erases the table's type, which lets one variable serve all the
			// cases.
			flatbuffers::Offset<void> valueOffset;

			switch (value.type)
			{
				case Value::Type::BOOLEAN:
				{
					valueOffset =
					  FBS::RtpParameters::CreateBooleanValue(builder, value.booleanValue).Union();

					break;
				}

				case Value::Type::INTEGER:
				{
					valueOffset =
					  FBS::RtpParameters::CreateIntegerValue(builder, value.integerValue).Union();

					break;
				}

				case Value::Type::DOUBLE:
				{
					valueOffset = FBS::RtpParameters::CreateDoubleValue(builder, value.doubleValue).Union();

					break;
				}

				case Value::Type::STRING:
				{
					valueOffset =
					  FBS::RtpParameters::CreateStringValueDirect(builder, value.stringValue.c_str()).Union();

					break;
				}

				case Value::Type::ARRAY_OF_INTEGERS:
				{
					// The builder copies the integers, so the pointer to the map's vector is
					// needed only during this call. An empty vector is written as an empty array
					// and keeps its kind.
					valueOffset =
					  FBS::RtpParameters::CreateIntegerArrayValueDirect(builder, &value.arrayOfIntegers)
					    .Union();

					break;
				}
			}

			// The cast works because Value::Type uses the numbers of the schema's union tags, for
			// example INTEGER and IntegerValue are both 2. Changing either enum alone would label
			// values with the wrong table type.
			parameters.emplace_back(FBS::RtpParameters::CreateParameterDirect(
			  builder, key.c_str(), static_cast<FBS::RtpParameters::Value>(value.type), valueOffset));
		}

		return parameters;
	}

	void Parameters::Set(
	  const flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>* data)
	{
		// The map is not cleared first, so a second call only adds keys that are not there yet.
		// The list itself must not be null, since it is dereferenced without a check.
		for (const auto* parameter : *data)
		{
			const auto* name = parameter->name();

			// An entry without name, or whose member table (or string) is
			// missing, breaks the schema's contract; it is skipped like an
			// entry without a usable tag.
			if (!name)
			{
				continue;
			}

			std::string key(name->c_str(), name->size());

			// The first value given for a key stays.
			if (this->mapKeyValues.find(key) != this->mapKeyValues.end())
			{
				continue;
			}

			// Entries that store nothing below do not claim their key: if "apt" comes first with
			// an unknown tag and then as an integer, the integer is kept.
			switch (parameter->value_type())
			{
				case FBS::RtpParameters::Value::BooleanValue:
				{
					const auto* value = parameter->value_as_BooleanValue();

					if (value)
					{
						this->mapKeyValues.try_emplace(key, Value(value->value()));
					}

					break;
				}

				case FBS::RtpParameters::Value::IntegerValue:
				{
					const auto* value = parameter->value_as_IntegerValue();

					if (value)
					{
						this->mapKeyValues.try_emplace(key, Value(value->value()));
					}

					break;
				}

				case FBS::RtpParameters::Value::DoubleValue:
				{
					const auto* value = parameter->value_as_DoubleValue();

					if (value)
					{
						this->mapKeyValues.try_emplace(key, Value(value->value()));
					}

					break;
				}

				case FBS::RtpParameters::Value::StringValue:
				{
					const auto* value = parameter->value_as_StringValue();

					// Both the table and the string inside it are optional in the buffer. A
					// missing string stores nothing, whereas an empty one is stored as an empty
					// value.
					if (value && value->value())
					{
						this->mapKeyValues.try_emplace(
						  key, Value(std::string(value->value()->c_str(), value->value()->size())));
					}

					break;
				}

				case FBS::RtpParameters::Value::IntegerArrayValue:
				{
					const auto* value = parameter->value_as_IntegerArrayValue();

					if (value)
					{
						std::vector<int32_t> integers;

						// Unlike a missing string, a missing vector still creates an entry: the
						// key is stored with an empty array, and HasArrayOfIntegers() is then true
						// for it.
						if (value->value())
						{
							integers.assign(value->value()->begin(), value->value()->end());
						}

						this->mapKeyValues.try_emplace(key, Value(std::move(integers)));
					}

					break;
				}

				default:
				{
					// NONE or a tag this worker does not know.
					break;
				}
			}
		}
	}

	bool Parameters::HasBoolean(const std::string& key) const
	{
		auto it = this->mapKeyValues.find(key);

		return it != this->mapKeyValues.end() && it->second.type == Value::Type::BOOLEAN;
	}

	bool Parameters::HasInteger(const std::string& key) const
	{
		auto it = this->mapKeyValues.find(key);

		return it != this->mapKeyValues.end() && it->second.type == Value::Type::INTEGER;
	}

	bool Parameters::HasPositiveInteger(const std::string& key) const
	{
		auto it = this->mapKeyValues.find(key);

		// Zero counts as positive here: 0 and 5 pass, -1 does not. Callers that cannot use zero,
		// for instance as a divisor, have to exclude it themselves.
		return it != this->mapKeyValues.end() && it->second.type == Value::Type::INTEGER &&
		       it->second.integerValue >= 0;
	}

	bool Parameters::HasDouble(const std::string& key) const
	{
		auto it = this->mapKeyValues.find(key);

		return it != this->mapKeyValues.end() && it->second.type == Value::Type::DOUBLE;
	}

	bool Parameters::HasString(const std::string& key) const
	{
		auto it = this->mapKeyValues.find(key);

		return it != this->mapKeyValues.end() && it->second.type == Value::Type::STRING;
	}

	bool Parameters::HasArrayOfIntegers(const std::string& key) const
	{
		auto it = this->mapKeyValues.find(key);

		return it != this->mapKeyValues.end() && it->second.type == Value::Type::ARRAY_OF_INTEGERS;
	}

	bool Parameters::IncludesInteger(const std::string& key, int32_t integer) const
	{
		auto it = this->mapKeyValues.find(key);

		if (it == this->mapKeyValues.end())
		{
			return false;
		}

		// No kind check is needed, because a value of another kind has an empty array. An integer
		// value 5 therefore does not count as including 5.
		const auto& array = it->second.arrayOfIntegers;

		return std::find(array.begin(), array.end(), integer) != array.end();
	}

	bool Parameters::GetBoolean(const std::string& key) const
	{
		auto it = this->mapKeyValues.find(key);

		// Only presence is asserted, not the kind. Reading a key of another kind yields the unused
		// member's default: an integer 1 read through this method gives false. The other Get
		// methods behave alike, with 0, 0.0, an empty string or an empty array.
		SV_ASSERT(it != this->mapKeyValues.end(), "key does not exist [key:%s]", key.c_str());

		return it->second.booleanValue;
	}

	int32_t Parameters::GetInteger(const std::string& key) const
	{
		auto it = this->mapKeyValues.find(key);

		SV_ASSERT(it != this->mapKeyValues.end(), "key does not exist [key:%s]", key.c_str());

		return it->second.integerValue;
	}

	double Parameters::GetDouble(const std::string& key) const
	{
		auto it = this->mapKeyValues.find(key);

		SV_ASSERT(it != this->mapKeyValues.end(), "key does not exist [key:%s]", key.c_str());

		return it->second.doubleValue;
	}

	const std::string& Parameters::GetString(const std::string& key) const
	{
		auto it = this->mapKeyValues.find(key);

		SV_ASSERT(it != this->mapKeyValues.end(), "key does not exist [key:%s]", key.c_str());

		// The reference points into the map's entry, so copy the string if it has to outlive this
		// object or a later change to the map.
		return it->second.stringValue;
	}

	const std::vector<int32_t>& Parameters::GetArrayOfIntegers(const std::string& key) const
	{
		auto it = this->mapKeyValues.find(key);

		SV_ASSERT(it != this->mapKeyValues.end(), "key does not exist [key:%s]", key.c_str());

		// Returned by reference as in GetString(), with the same limit on how long it may be held.
		return it->second.arrayOfIntegers;
	}
} // namespace RTC

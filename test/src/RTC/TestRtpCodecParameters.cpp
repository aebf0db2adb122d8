/*
 * Checks how codec descriptions are read from FlatBuffers tables, validated, queried and written
 * back. The tests go from the parts to the whole: MIME type, parameter list, feedback entry, then
 * the codec that holds all three. Apart from the MIME type tests, data is built with a
 * FlatBufferBuilder, finished and read as a table, and loaded into the RTC type; the checks then
 * look at its fields, at the error thrown, or at the table made from FillBuffer. Tables are views
 * into their builder's memory, so a builder has to outlive the pointers obtained through it, and
 * output is written with a second builder because the first is already finished.
 */
#include "RTC/RtpDictionaries.hpp"
#include "SolvarienError.hpp"
#include "TestRtpParametersHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <string>
#include <type_traits>

using namespace rtpParametersHelpers;
using Catch::Matchers::ContainsSubstring;
using Subtype = RTC::RtpCodecMimeType::Subtype;
using MimeType = RTC::RtpCodecMimeType::Type;

TEST_CASE("RtpCodecMimeType", "[rtpparameters]")
{
	SECTION("accepted texts give the codes and the canonical text")
	{
		// Matching ignores case, so the input spelling and the canonical spelling are kept as
		// separate columns.
		struct Case
		{
			std::string text;
			MimeType type;
			Subtype subtype;
			std::string canonical;
		};

		// clang-format off
		const std::vector<Case> cases =
		{
			{ "audio/opus",            MimeType::AUDIO, Subtype::OPUS,            "audio/opus"            },
			{ "AUDIO/MultiOpus",       MimeType::AUDIO, Subtype::MULTIOPUS,       "audio/multiopus"       },
			{ "audio/pcma",            MimeType::AUDIO, Subtype::PCMA,            "audio/PCMA"            },
			{ "audio/PCMU",            MimeType::AUDIO, Subtype::PCMU,            "audio/PCMU"            },
			{ "audio/isac",            MimeType::AUDIO, Subtype::ISAC,            "audio/ISAC"            },
			{ "audio/g722",            MimeType::AUDIO, Subtype::G722,            "audio/G722"            },
			{ "audio/ILBC",            MimeType::AUDIO, Subtype::ILBC,            "audio/iLBC"            },
			{ "audio/silk",            MimeType::AUDIO, Subtype::SILK,            "audio/SILK"            },
			{ "VIDEO/vp8",             MimeType::VIDEO, Subtype::VP8,             "video/VP8"             },
			{ "video/VP8",             MimeType::VIDEO, Subtype::VP8,             "video/VP8"             },
			{ "video/vp9",             MimeType::VIDEO, Subtype::VP9,             "video/VP9"             },
			{ "video/h264",            MimeType::VIDEO, Subtype::H264,            "video/H264"            },
			{ "video/av1",             MimeType::VIDEO, Subtype::AV1,             "video/AV1"             },
			{ "audio/cn",              MimeType::AUDIO, Subtype::CN,              "audio/CN"              },
			{ "audio/Telephone-Event", MimeType::AUDIO, Subtype::TELEPHONE_EVENT, "audio/telephone-event" },
			{ "video/RTX",             MimeType::VIDEO, Subtype::RTX,             "video/rtx"             },
			{ "video/ulpfec",          MimeType::VIDEO, Subtype::ULPFEC,          "video/ulpfec"          },
			{ "video/x-ulpfecuc",      MimeType::VIDEO, Subtype::X_ULPFECUC,      "video/x-ulpfecuc"      },
			{ "video/flexfec",         MimeType::VIDEO, Subtype::FLEXFEC,         "video/flexfec"         },
			{ "video/red",             MimeType::VIDEO, Subtype::RED,             "video/red"             },
			// No rule ties a subtype to a media type.
			{ "audio/VP8",             MimeType::AUDIO, Subtype::VP8,             "audio/VP8"             },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			// Catch2 prints this only when a check in the same scope fails, which tells the rows
			// of the table apart.
			INFO(c.text);

			RTC::RtpCodecMimeType mimeType;

			mimeType.SetMimeType(c.text);

			REQUIRE(mimeType.type == c.type);
			REQUIRE(mimeType.subtype == c.subtype);
			// The canonical spelling comes back, not the input: "VIDEO/vp8" gives "video/VP8" and
			// "audio/ILBC" gives "audio/iLBC".
			REQUIRE(mimeType.ToString() == c.canonical);
		}

		// The rows above compare by enumerator name and would not notice renumbering, so two of
		// the numbers are pinned here.
		REQUIRE(static_cast<int32_t>(Subtype::X_ULPFECUC) == 402);
		REQUIRE(static_cast<int32_t>(Subtype::FLEXFEC) == 403);
	}

	SECTION("rejected texts throw the exact message")
	{
		// The message quotes only the half that was not recognized, in lower case: "Audio/Foo" is
		// reported as 'foo'. A text with an empty half, such as "/opus" or "audio/", gets the
		// general message instead.
		struct Case
		{
			std::string text;
			std::string message;
		};

		// clang-format off
		const std::vector<Case> cases =
		{
			{ "",            "wrong codec MIME"                         },
			{ "audio",       "wrong codec MIME"                         },
			{ "/opus",       "wrong codec MIME"                         },
			{ "audio/",      "wrong codec MIME"                         },
			// Only the first slash splits.
			{ "audio/opus/", "unknown codec MIME subtype 'opus/'"       },
			{ "Text/Plain",  "unknown codec MIME type 'text'"           },
			{ "Audio/Foo",   "unknown codec MIME subtype 'foo'"         },
			// Blanks are not trimmed.
			{ " audio/opus", "unknown codec MIME type ' audio'"         },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			INFO(c.text);

			// A new object for each row, so nothing left behind by a call that threw can affect
			// the next one.
			RTC::RtpCodecMimeType mimeType;

			// Message compares the whole text of the exception, so a changed quote or blank fails
			// the row.
			REQUIRE_THROWS_MATCHES(
			  mimeType.SetMimeType(c.text), SolvarienTypeError, Catch::Matchers::Message(c.message));
		}
	}

	SECTION("media codec range and rebuilding the text from the codes")
	{
		RTC::RtpCodecMimeType mimeType;

		// Both ends belong to the range: 100 and 299 count as media codecs, while 99 and 300, the
		// nearest codes outside, do not.
		mimeType.subtype = static_cast<Subtype>(100);
		REQUIRE(mimeType.IsMediaCodec());
		mimeType.subtype = static_cast<Subtype>(299);
		REQUIRE(mimeType.IsMediaCodec());
		mimeType.subtype = static_cast<Subtype>(300);
		REQUIRE(!mimeType.IsMediaCodec());
		mimeType.subtype = static_cast<Subtype>(99);
		REQUIRE(!mimeType.IsMediaCodec());

		mimeType.type    = MimeType::VIDEO;
		mimeType.subtype = Subtype::RTX;
		// The codes were assigned directly, bypassing SetMimeType, so the text has to be rebuilt
		// before it is read.
		mimeType.UpdateMimeType();
		REQUIRE(mimeType.ToString() == "video/rtx");
	}

	SECTION("a value never set names no codec")
	{
		// Left exactly as the default constructor makes it; the checks make sure that such a value
		// cannot be mistaken for a real codec.
		const RTC::RtpCodecMimeType mimeType;

		REQUIRE(mimeType.type != MimeType::AUDIO);
		REQUIRE(mimeType.type != MimeType::VIDEO);
		REQUIRE(!mimeType.IsMediaCodec());
		// find is used because it reports a code without an entry by returning end(), where at()
		// would throw.
		REQUIRE(RTC::RtpCodecMimeType::Subtype2String.find(mimeType.subtype) ==
		        RTC::RtpCodecMimeType::Subtype2String.end());
		REQUIRE(mimeType.ToString().empty());
	}

	SECTION("the lookup tables are read-only process-wide state")
	{
		// Shared by every worker thread of a host's process without a lock.
		STATIC_REQUIRE(std::is_const_v<decltype(RTC::RtpCodecMimeType::String2Type)>);
		STATIC_REQUIRE(std::is_const_v<decltype(RTC::RtpCodecMimeType::Type2String)>);
		STATIC_REQUIRE(std::is_const_v<decltype(RTC::RtpCodecMimeType::String2Subtype)>);
		// A const map also rules out operator[], which would insert an entry when asked for an
		// unknown code and so write to the shared table.
		STATIC_REQUIRE(std::is_const_v<decltype(RTC::RtpCodecMimeType::Subtype2String)>);
		STATIC_REQUIRE(std::is_const_v<decltype(RTC::RtpParameters::Type2String)>);
	}
}

namespace
{
	// Reads a parameter list written by the given function through a header
	// extension table, which carries nothing else.
	template<typename Fn>
	RTC::Parameters ReadParameters(flatbuffers::FlatBufferBuilder& builder, Fn&& write)
	{
		// FlatBuffers cannot build one object while another is under construction, so the entries
		// must be complete before the table that refers to them is started.
		std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> entries = write(builder);

		// The URI, the id 1 and the flag are only fillers to make a complete table; nothing here
		// reads them back.
		const auto* table = FinishAndRead(
		  builder,
		  FBS::RtpParameters::CreateRtpHeaderExtensionParametersDirect(
		    builder, FBS::RtpParameters::RtpHeaderExtensionUri::Mid, 1, false, &entries));

		RTC::Parameters parameters;

		parameters.Set(table->parameters());

		return parameters;
	}

	// Writes a list and reads it back as FBS entries.
	const flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>* WriteParameters(
	  flatbuffers::FlatBufferBuilder& builder, const RTC::Parameters& parameters)
	{
		// The offsets returned have a meaning only inside this builder, so the same builder must
		// also finish the buffer.
		auto entries = parameters.FillBuffer(builder);

		const auto* table = FinishAndRead(
		  builder,
		  FBS::RtpParameters::CreateRtpHeaderExtensionParametersDirect(
		    builder, FBS::RtpParameters::RtpHeaderExtensionUri::Mid, 1, false, &entries));

		// The vector lies in the builder's memory, so the caller must keep the builder alive and
		// unchanged while using it.
		return table->parameters();
	}
} // namespace

TEST_CASE("Parameters", "[rtpparameters]")
{
	// Catch2 runs the test case again from the top for each section, so a section starts with a
	// fresh builder that has not been finished.
	flatbuffers::FlatBufferBuilder builder;

	SECTION("every kind is read, queried, written in insertion order and read back alike")
	{
		const auto parameters = ReadParameters(
		  builder,
		  [](flatbuffers::FlatBufferBuilder& b)
		  {
			  std::vector<int32_t> array{ 1, 2, 3 };
			  std::vector<int32_t> empty;
			  std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> entries;

			  // The tag and the member table are passed separately, and the builder does not check
			  // that they agree. That is what makes it possible to write the deliberately unusable
			  // entries further down.
			  entries.push_back(FBS::RtpParameters::CreateParameterDirect(
			    b, "b", FBS::RtpParameters::Value::BooleanValue,
			    FBS::RtpParameters::CreateBooleanValue(b, true).Union()));
			  entries.push_back(IntegerParameter(b, "apt", 100));
			  entries.push_back(FBS::RtpParameters::CreateParameterDirect(
			    b, "d", FBS::RtpParameters::Value::DoubleValue,
			    FBS::RtpParameters::CreateDoubleValue(b, 1.5).Union()));
			  entries.push_back(StringParameter(b, "profile-level-id", "42e01f"));
			  entries.push_back(FBS::RtpParameters::CreateParameterDirect(
			    b, "arr", FBS::RtpParameters::Value::IntegerArrayValue,
			    FBS::RtpParameters::CreateIntegerArrayValueDirect(b, &array).Union()));
			  entries.push_back(FBS::RtpParameters::CreateParameterDirect(
			    b, "empty", FBS::RtpParameters::Value::IntegerArrayValue,
			    FBS::RtpParameters::CreateIntegerArrayValueDirect(b, &empty).Union()));
			  // A boolean false written by the builder lacks its field.
			  entries.push_back(FBS::RtpParameters::CreateParameterDirect(
			    b, "f", FBS::RtpParameters::Value::BooleanValue,
			    FBS::RtpParameters::CreateBooleanValue(b, false).Union()));
			  // Dropped: a second value for a stored key, and unusable tags.
			  entries.push_back(IntegerParameter(b, "apt", 101));
			  entries.push_back(FBS::RtpParameters::CreateParameterDirect(
			    b, "none", FBS::RtpParameters::Value::NONE, 0));
			  // The member table is a proper one here, so the unknown tag alone causes the entry
			  // to be dropped.
			  entries.push_back(FBS::RtpParameters::CreateParameterDirect(
			    b, "six", static_cast<FBS::RtpParameters::Value>(6),
			    FBS::RtpParameters::CreateIntegerValue(b, 6).Union()));

			  return entries;
		  });

		REQUIRE(parameters.HasBoolean("b"));
		REQUIRE(parameters.GetBoolean("b") == true);
		REQUIRE(parameters.HasBoolean("f"));
		REQUIRE(parameters.GetBoolean("f") == false);
		REQUIRE(parameters.HasInteger("apt"));
		REQUIRE(parameters.GetInteger("apt") == 100);
		REQUIRE(parameters.HasDouble("d"));
		REQUIRE(parameters.GetDouble("d") == 1.5);
		REQUIRE(parameters.HasString("profile-level-id"));
		REQUIRE(parameters.GetString("profile-level-id") == "42e01f");
		REQUIRE(parameters.HasArrayOfIntegers("arr"));
		REQUIRE(parameters.GetArrayOfIntegers("arr") == std::vector<int32_t>{ 1, 2, 3 });
		// An empty array is a stored value and must stay distinct from an absent key.
		REQUIRE(parameters.HasArrayOfIntegers("empty"));
		REQUIRE(parameters.GetArrayOfIntegers("empty").empty());

		// A dropped entry must not turn up under some fallback kind either, so both keys are tried
		// with the check for each kind.
		for (const auto* key : { "none", "six" })
		{
			REQUIRE(!parameters.HasBoolean(key));
			REQUIRE(!parameters.HasInteger(key));
			REQUIRE(!parameters.HasDouble(key));
			REQUIRE(!parameters.HasString(key));
			REQUIRE(!parameters.HasArrayOfIntegers(key));
		}

		// Accessors never convert between kinds.
		REQUIRE(!parameters.HasInteger("d"));
		REQUIRE(!parameters.HasPositiveInteger("d"));
		// A key that holds another kind gives the zero value instead of failing. A result of 0
		// therefore does not prove that an integer was stored; HasInteger has to be asked first.
		REQUIRE(parameters.GetInteger("d") == 0);
		REQUIRE(parameters.GetString("apt").empty());
		REQUIRE(parameters.IncludesInteger("arr", 2));
		REQUIRE(!parameters.IncludesInteger("arr", 4));
		// Only arrays are searched: "apt" holds the plain integer 100 and still does not match. An
		// absent key gives false too, unlike the getters, which fail on it.
		REQUIRE(!parameters.IncludesInteger("apt", 100));
		REQUIRE(!parameters.IncludesInteger("missing", 1));

		// Keys are case-sensitive.
		REQUIRE(!parameters.HasInteger("APT"));

		flatbuffers::FlatBufferBuilder builder2;
		const auto* written = WriteParameters(builder2, parameters);

		// Ten entries went in; the second "apt", "none" and "six" were dropped, which leaves
		// seven.
		REQUIRE(written->size() == 7);

		// Sorting by key would give "apt", "arr", "b" and so on, so this list tells insertion
		// order from the order of a sorted map.
		const std::vector<std::string> order{ "b", "apt", "d", "profile-level-id", "arr", "empty", "f" };

		for (flatbuffers::uoffset_t i = 0; i < written->size(); ++i)
		{
			REQUIRE(written->Get(i)->name()->str() == order[i]);
		}

		REQUIRE(written->Get(1)->value_as_IntegerValue()->value() == 100);
		REQUIRE(written->Get(3)->value_as_StringValue()->value()->str() == "42e01f");
		REQUIRE(written->Get(5)->value_as_IntegerArrayValue()->value()->size() == 0);
		// The builder leaves out a field equal to its default. The entry still carries the
		// BooleanValue tag, and that is enough for the next read to restore a stored false.
		REQUIRE(!HasField(written->Get(6)->value_as_BooleanValue(), FBS::RtpParameters::BooleanValue::VT_VALUE));

		// Loading the output into a new object shows that what FillBuffer writes is accepted by
		// Set without losing a value or its kind.
		RTC::Parameters again;

		again.Set(written);

		REQUIRE(again.GetBoolean("b") == true);
		REQUIRE(again.HasBoolean("f"));
		REQUIRE(again.GetBoolean("f") == false);
		REQUIRE(again.GetInteger("apt") == 100);
		REQUIRE(again.GetDouble("d") == 1.5);
		REQUIRE(again.GetString("profile-level-id") == "42e01f");
		REQUIRE(again.GetArrayOfIntegers("arr") == std::vector<int32_t>{ 1, 2, 3 });
		REQUIRE(again.HasArrayOfIntegers("empty"));
	}

	SECTION("HasPositiveInteger counts 0 and rejects negatives")
	{
		const auto parameters = ReadParameters(
		  builder,
		  [](flatbuffers::FlatBufferBuilder& b)
		  {
			  return std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>{
				  IntegerParameter(b, "zero", 0), IntegerParameter(b, "minus", -1)
			  };
		  });

		// Zero has to pass because an RTX codec may refer to payload type 0, as the "apt 0" row of
		// the codec test requires.
		REQUIRE(parameters.HasPositiveInteger("zero"));
		REQUIRE(!parameters.HasPositiveInteger("minus"));
		// The negative value is stored like any other integer; only the range check turns it down.
		REQUIRE(parameters.HasInteger("minus"));
	}

	SECTION("malformed entries are skipped")
	{
		const auto parameters = ReadParameters(
		  builder,
		  [](flatbuffers::FlatBufferBuilder& b)
		  {
			  std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> entries;

			  // Tag without member table, string member without its string,
			  // entry without name.
			  entries.push_back(FBS::RtpParameters::CreateParameterDirect(
			    b, "nomember", FBS::RtpParameters::Value::IntegerValue, 0));
			  entries.push_back(FBS::RtpParameters::CreateParameterDirect(
			    b, "nostring", FBS::RtpParameters::Value::StringValue,
			    FBS::RtpParameters::CreateStringValue(b).Union()));
			  entries.push_back(FBS::RtpParameters::CreateParameterDirect(
			    b, nullptr, FBS::RtpParameters::Value::IntegerValue,
			    FBS::RtpParameters::CreateIntegerValue(b, 1).Union()));
			  // A skipped entry does not block a later value for its key.
			  entries.push_back(IntegerParameter(b, "nomember", 7));

			  return entries;
		  });

		REQUIRE(!parameters.HasString("nostring"));
		// Had the broken first entry taken the key, the rule that the first value wins would have
		// dropped this 7.
		REQUIRE(parameters.GetInteger("nomember") == 7);

		flatbuffers::FlatBufferBuilder builder2;

		// Of four entries only the 7 is left. The count also covers the entry without a name,
		// which no query by key could reveal.
		REQUIRE(WriteParameters(builder2, parameters)->size() == 1);
	}

	SECTION("Get of an absent key is a broken invariant")
	{
		const RTC::Parameters parameters;

		REQUIRE(!parameters.HasInteger("apt"));
		// The failed assertion reaches the test as an exception. Matching parts of its text fixes
		// the method, the condition and the key while leaving the rest of the message free.
		REQUIRE_THROWS_WITH(
		  parameters.GetInteger("apt"),
		  ContainsSubstring("RTC::Parameters::GetInteger()") &&
		    ContainsSubstring("failed assertion `it != this->mapKeyValues.end()`: key does not exist [key:apt]"));

		flatbuffers::FlatBufferBuilder builder2;

		// An empty list still gives a vector, of size 0, rather than a null pointer.
		REQUIRE(WriteParameters(builder2, parameters)->size() == 0);
	}
}

TEST_CASE("RtcpFeedback", "[rtpparameters]")
{
	struct Case
	{
		const char* type;
		// Null leaves the field out of the table, while "" writes an empty string; the rows cover
		// both.
		const char* parameter;
		std::string expectedParameter;
		// Absent and empty both read as "", so the difference is lost on writing: the row with ""
		// comes back without the field.
		bool parameterWritten;
	};

	// clang-format off
	const std::vector<Case> cases =
	{
		{ "nack",         nullptr, "",    false },
		{ "nack",         "pli",   "pli", true  },
		{ "nack",         "",      "",    false },
		{ "transport-cc", nullptr, "",    false },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		// Streaming a null char pointer is undefined behavior, hence the substitute text.
		INFO(c.type << " " << (c.parameter ? c.parameter : "(absent)"));

		flatbuffers::FlatBufferBuilder builder;
		const auto* table = FinishAndRead(
		  builder, FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, c.type, c.parameter));

		const RTC::RtcpFeedback feedback(table);

		REQUIRE(feedback.type == c.type);
		REQUIRE(feedback.parameter == c.expectedParameter);

		flatbuffers::FlatBufferBuilder builder2;
		const auto* written = FinishAndRead(builder2, feedback.FillBuffer(builder2));

		REQUIRE(written->type()->str() == c.type);
		// The extra parentheses make this a single boolean for Catch2, which cannot take apart an
		// expression with two comparisons.
		REQUIRE((written->parameter() != nullptr) == c.parameterWritten);

		if (c.parameterWritten)
		{
			// Read only when the field is expected, since the accessor returns null for an absent
			// string.
			REQUIRE(written->parameter()->str() == c.expectedParameter);
		}
	}
}

TEST_CASE("RtpCodecParameters", "[rtpparameters]")
{
	flatbuffers::FlatBufferBuilder builder;

	SECTION("fields are read and written back; channels only when above 1")
	{
		struct Case
		{
			// Optional keeps an absent field apart from an explicit 0: the first is read as 1, the
			// second stays 0.
			flatbuffers::Optional<uint8_t> channels;
			uint8_t expected;
			bool written;
		};

		// clang-format off
		const std::vector<Case> cases =
		{
			{ 2,                    2, true  },
			{ flatbuffers::nullopt, 1, false },
			// Stored as given, but a reader of the dump sees the default 1.
			{ 0,                    0, false },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			// Each row finishes a buffer, and a finished builder cannot take another table, so the
			// builder lives inside the loop.
			flatbuffers::FlatBufferBuilder b;
			std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters{
				IntegerParameter(b, "useinbandfec", 1)
			};
			// The order matters, because the checks below find the entries by index both after
			// reading and after writing.
			std::vector<flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>> feedback{
				FBS::RtpParameters::CreateRtcpFeedbackDirect(b, "transport-cc"),
				FBS::RtpParameters::CreateRtcpFeedbackDirect(b, "nack", "pli"),
			};
			const auto* table = FinishAndRead(
			  b,
			  FBS::RtpParameters::CreateRtpCodecParametersDirect(
			    b, "AUDIO/OPUS", 111, 48000, c.channels, &parameters, &feedback));

			const RTC::RtpCodecParameters codec(table);

			REQUIRE(codec.mimeType.subtype == Subtype::OPUS);
			REQUIRE(codec.payloadType == 111);
			REQUIRE(codec.clockRate == 48000);
			REQUIRE(codec.channels == c.expected);
			REQUIRE(codec.parameters.GetInteger("useinbandfec") == 1);
			REQUIRE(codec.rtcpFeedback.size() == 2);
			REQUIRE(codec.rtcpFeedback[0].type == "transport-cc");
			REQUIRE(codec.rtcpFeedback[1].parameter == "pli");

			flatbuffers::FlatBufferBuilder b2;
			const auto* written = FinishAndRead(b2, codec.FillBuffer(b2));

			// The input was "AUDIO/OPUS"; the dump carries the canonical text instead.
			REQUIRE(written->mimeType()->str() == "audio/opus");
			REQUIRE(written->payloadType() == 111);
			REQUIRE(written->clockRate() == 48000);
			REQUIRE(written->channels().has_value() == c.written);

			if (c.written)
			{
				// Guarded because value() may be called only on an optional that holds something.
				REQUIRE(written->channels().value() == c.expected);
			}

			REQUIRE(written->parameters()->size() == 1);
			REQUIRE(written->rtcpFeedback()->size() == 2);
			REQUIRE(written->rtcpFeedback()->Get(1)->type()->str() == "nack");
		}
	}

	SECTION("a codec without parameters and feedback writes both vectors empty")
	{
		const auto* table = FinishAndRead(builder, WriteCodec(builder, { "video/VP8", 96 }));
		const RTC::RtpCodecParameters codec(table);

		flatbuffers::FlatBufferBuilder b2;
		const auto* written = FinishAndRead(b2, codec.FillBuffer(b2));

		// An absent vector is read as a null pointer. REQUIRE stops the test on failure, so this
		// check has to come before size() is called on it.
		REQUIRE(written->parameters() != nullptr);
		REQUIRE(written->parameters()->size() == 0);
		REQUIRE(written->rtcpFeedback() != nullptr);
		REQUIRE(written->rtcpFeedback()->size() == 0);
	}

	SECTION("an RTX codec needs a non-negative integer apt")
	{
		// Rows hold a function that writes the entries, not the entries themselves, because
		// offsets are valid only in the builder that made them and that builder is created inside
		// the loop.
		struct Case
		{
			const char* description;
			const char* mimeType;
			// Writes the codec's parameter entries.
			std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> (*parameters)(
			  flatbuffers::FlatBufferBuilder&);
			// True needs an integer of 0 or more under the exact key "apt" when the subtype is
			// rtx. The string "96" is not converted, "APT" is a different key, and ulpfec passes
			// without any entry.
			bool valid;
		};

		using Entries = std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>;

		// clang-format off
		const std::vector<Case> cases =
		{
			{ "apt 96",        "video/rtx",    [](flatbuffers::FlatBufferBuilder& b) { return Entries{ IntegerParameter(b, "apt", 96) }; },  true  },
			{ "apt 0",         "video/rtx",    [](flatbuffers::FlatBufferBuilder& b) { return Entries{ IntegerParameter(b, "apt", 0) }; },   true  },
			{ "apt missing",   "video/rtx",    [](flatbuffers::FlatBufferBuilder&) { return Entries{}; },                                     false },
			{ "apt string",    "video/rtx",    [](flatbuffers::FlatBufferBuilder& b) { return Entries{ StringParameter(b, "apt", "96") }; }, false },
			{ "apt negative",  "video/rtx",    [](flatbuffers::FlatBufferBuilder& b) { return Entries{ IntegerParameter(b, "apt", -1) }; },  false },
			{ "APT uppercase", "video/rtx",    [](flatbuffers::FlatBufferBuilder& b) { return Entries{ IntegerParameter(b, "APT", 96) }; },  false },
			{ "ulpfec no apt", "video/ulpfec", [](flatbuffers::FlatBufferBuilder&) { return Entries{}; },                                     true  },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			INFO(c.description);

			flatbuffers::FlatBufferBuilder b;
			auto entries      = c.parameters(b);
			const auto* table = FinishAndRead(
			  b,
			  FBS::RtpParameters::CreateRtpCodecParametersDirect(
			    b, c.mimeType, 97, 90000, flatbuffers::nullopt, &entries));

			if (c.valid)
			{
				// The constructor does the validation, so building a temporary and dropping it is
				// the whole test.
				REQUIRE_NOTHROW(RTC::RtpCodecParameters(table));
			}
			else
			{
				// A missing, mistyped, negative or misspelled apt all give the same message.
				REQUIRE_THROWS_MATCHES(
				  RTC::RtpCodecParameters(table),
				  SolvarienTypeError,
				  Catch::Matchers::Message("missing apt parameter in RTX codec"));
			}
		}
	}

	SECTION("a bad MIME type wins over a missing apt; a missing MIME type is rejected")
	{
		// The error for the subtype leaves the codec constructor with the same wording that
		// SetMimeType gives when called directly.
		const auto* table = FinishAndRead(builder, WriteCodec(builder, { "video/foo", 97 }));

		REQUIRE_THROWS_MATCHES(
		  RTC::RtpCodecParameters(table),
		  SolvarienTypeError,
		  Catch::Matchers::Message("unknown codec MIME subtype 'foo'"));

		flatbuffers::FlatBufferBuilder b2;
		// A null text leaves the field out of the table, so the reader gets a null pointer for the
		// MIME type and must reject it before using it.
		const auto* noMime =
		  FinishAndRead(b2, FBS::RtpParameters::CreateRtpCodecParametersDirect(b2, nullptr, 97));

		// Only the exception type is fixed here, not its message.
		REQUIRE_THROWS_AS(RTC::RtpCodecParameters(noMime), SolvarienTypeError);
	}
}

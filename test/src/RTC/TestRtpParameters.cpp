/*
 * Checks how RTC::RtcpParameters and RTC::RtpParameters are built from FlatBuffers tables, how
 * they reject bad input, how the parsed result is classified and searched, and how FillBuffer
 * writes it back. Most cases describe codecs and encodings as plain records, let the shared
 * helpers turn them into a finished table and hand its root pointer to a constructor. That pointer
 * looks into the builder's own memory, so the builder must outlive every use of the table. Cases
 * that expect a SolvarienTypeError compare the whole message, so they also fix which check wins
 * when several inputs are wrong at once.
 */
#include "RTC/RtpDictionaries.hpp"
#include "SolvarienError.hpp"
#include "TestRtpParametersHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <cstring>

using namespace rtpParametersHelpers;
using Type = RTC::RtpParameters::Type;

TEST_CASE("RtcpParameters", "[rtpparameters]")
{
	SECTION("cname is required and not empty")
	{
		struct Case
		{
			const char* cname;
			const char* message;
		};

		// The generated Direct builder leaves the field out for a null pointer but writes a
		// zero-length string for "", so the constructor sees an absent cname in one case and a
		// present one in the other, and has to tell them apart.
		for (const auto& c : { Case{ nullptr, "missing cname" }, Case{ "", "empty cname" } })
		{
			flatbuffers::FlatBufferBuilder builder;
			const auto* table =
			  FinishAndRead(builder, FBS::RtpParameters::CreateRtcpParametersDirect(builder, c.cname));

			REQUIRE_THROWS_MATCHES(
			  RTC::RtcpParameters(table), SolvarienTypeError, Catch::Matchers::Message(c.message));
		}
	}

	SECTION("reducedSize defaults to true and is written only when false")
	{
		for (const bool reducedSize : { true, false })
		{
			flatbuffers::FlatBufferBuilder builder;
			const auto* table = FinishAndRead(
			  builder, FBS::RtpParameters::CreateRtcpParametersDirect(builder, "abc", reducedSize));

			// A scalar equal to its schema default gets no vtable entry, so CheckField finds
			// nothing for true and finds the field for false. Reading reducedSize() alone could
			// not show this, since an absent field also reads as its default.
			REQUIRE(HasField(table, FBS::RtpParameters::RtcpParameters::VT_REDUCEDSIZE) == !reducedSize);

			const RTC::RtcpParameters rtcp(table);

			REQUIRE(rtcp.cname == "abc");
			REQUIRE(rtcp.reducedSize == reducedSize);

			// The written copy gets its own builder: its presence check then sees only what
			// FillBuffer produced, and growing this buffer cannot move the memory the first table
			// points into.
			flatbuffers::FlatBufferBuilder b2;
			const auto* written = FinishAndRead(b2, rtcp.FillBuffer(b2));

			REQUIRE(written->cname()->str() == "abc");
			REQUIRE(HasField(written, FBS::RtpParameters::RtcpParameters::VT_REDUCEDSIZE) == !reducedSize);
			REQUIRE(written->reducedSize() == reducedSize);
		}
	}
}

TEST_CASE("RtpParameters validation", "[rtpparameters]")
{
	// The rows also pin the order of the checks. With both lists empty the codec message wins, a
	// codec's own parse error comes before the empty encodings check, and a duplicated payload
	// type is reported before a bad apt further down the list.
	struct Case
	{
		const char* description;
		// Records are filled by position: mime type, payload type, apt. { "video/rtx", 97, 96 } is
		// thus an RTX codec with payload type 97 that repeats payload type 96.
		std::vector<Codec> codecs;
		// By position these are ssrc, codecPayloadType and scalabilityMode, so { 1, 97 } has SSRC
		// 1 and names payload type 97. A list written { {} } holds one encoding with every field
		// at its default, while {} is an empty list.
		std::vector<Encoding> encodings;
		// Empty when the parameters are valid.
		std::string message;
	};

	// No apt is given, so WriteCodec writes an empty parameter list. The clock rate stays at the
	// record's default of 90000, for audio as well.
	const Codec opus{ "audio/opus", 100 };
	const Codec vp8{ "video/VP8", 96 };

	// clang-format off
	const std::vector<Case> cases =
	{
		{ "opus with rtx",
		  { opus, { "audio/rtx", 101, 100 } }, { {} }, "" },
		{ "empty codecs and encodings",
		  {}, {}, "empty codecs" },
		{ "empty encodings",
		  { opus }, {}, "empty encodings" },
		{ "a codec's own error comes first",
		  { { "video/rtx", 97 } }, {}, "missing apt parameter in RTX codec" },
		{ "duplicated payload type",
		  { vp8, { "video/H264", 96 } }, { {} }, "duplicated payloadType" },
		{ "duplicate reached before a later rtx error",
		  { vp8, { "video/VP9", 96 }, { "video/rtx", 97, 50 } }, { {} }, "duplicated payloadType" },
		{ "rtx pointing nowhere",
		  { vp8, { "video/rtx", 97, 98 } }, { {} }, "apt in RTX codec points to a non existing codec" },
		{ "rtx apt above 255 finds nothing",
		  { vp8, { "video/rtx", 97, 96 + 256 } }, { {} }, "apt in RTX codec points to a non existing codec" },
		{ "rtx pointing at itself",
		  { vp8, { "video/rtx", 97, 97 } }, { {} }, "apt in RTX codec points to a RTX codec" },
		{ "rtx pointing at another rtx",
		  { vp8, { "video/rtx", 97, 96 }, { "video/rtx", 98, 97 } }, { {} }, "apt in RTX codec points to a RTX codec" },
		{ "rtx pointing at ulpfec",
		  { vp8, { "video/ulpfec", 99 }, { "video/rtx", 97, 99 } }, { {} }, "apt in RTX codec points to a ULPFEC codec" },
		{ "rtx pointing at flexfec",
		  { vp8, { "video/flexfec", 99 }, { "video/rtx", 97, 99 } }, { {} }, "apt in RTX codec points to a FLEXFEC codec" },
		{ "rtx listed before its media codec",
		  { { "video/rtx", 97, 96 }, vp8 }, { {} }, "" },
		{ "rtx pointing at red and x-ulpfecuc",
		  { vp8, { "video/red", 98 }, { "video/x-ulpfecuc", 99 }, { "video/rtx", 100, 98 }, { "video/rtx", 101, 99 } }, { {} }, "" },
		{ "red and rtx only",
		  { { "video/red", 100 }, { "video/rtx", 101, 100 } }, { {} }, "no media codecs found" },
		{ "CN and telephone-event only",
		  { { "audio/CN", 13 }, { "audio/telephone-event", 110 } }, { {} }, "no media codecs found" },
		{ "simulcast with spatial layers",
		  { vp8 }, { { 1 }, { 2, std::nullopt, "S2T3" } }, "cannot use both simulcast and encodings with multiple SVC spatial layers" },
		{ "encoding naming the rtx codec",
		  { vp8, { "video/rtx", 97, 96 } }, { { 1, 97 } }, "invalid codecPayloadType" },
		{ "encoding naming no codec",
		  { vp8 }, { { 1, 111 } }, "unknown codecPayloadType" },
		{ "first offending encoding decides",
		  { vp8, { "video/rtx", 97, 96 } }, { { 1, 111 }, { 2, 97 } }, "unknown codecPayloadType" },
		{ "encodings naming media codecs",
		  { vp8, { "video/VP9", 98 } }, { { 1, 98 }, { 2 } }, "" },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		// The text belongs to this iteration and is printed when a check in it fails, so a failing
		// row can be found by its description.
		INFO(c.description);

		flatbuffers::FlatBufferBuilder builder;
		// The apt of 96 + 256 = 352 would wrap to 96 in a uint8_t and hit VP8, so that row holds
		// only while the lookup keeps the full integer. In the row with two bad encodings, 111
		// matches no codec and stands before 97, which names RTX; its message is expected because
		// encodings are checked in list order.
		const auto* table = WriteRtpParameters(builder, c.codecs, c.encodings);

		if (c.message.empty())
		{
			REQUIRE_NOTHROW(RTC::RtpParameters(table));
		}
		else
		{
			REQUIRE_THROWS_MATCHES(
			  RTC::RtpParameters(table), SolvarienTypeError, Catch::Matchers::Message(c.message));
		}
	}
}

// These tables are put together by hand because WriteRtpParameters passes both lists and a valid
// cname each time, so it can neither leave a field out nor break the rtcp part.
TEST_CASE("RtpParameters member errors and missing lists", "[rtpparameters]")
{
	SECTION("header extension error comes before rtcp and codec-list errors")
	{
		// Three things are wrong at once: a header extension with id 0, an empty cname, and
		// payload type 96 used twice. Only the extension's message may come out, so moving the
		// rtcp parsing or the check across codecs ahead of it fails here.
		flatbuffers::FlatBufferBuilder builder;
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecs{
			WriteCodec(builder, { "video/VP8", 96 }), WriteCodec(builder, { "video/VP8", 96 })
		};
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodings{
			WriteEncoding(builder, {})
		};
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>> exts{
			FBS::RtpParameters::CreateRtpHeaderExtensionParameters(builder, FBS::RtpParameters::RtpHeaderExtensionUri::Mid, 0)
		};
		// FlatBuffers cannot build one table inside another, so the rtcp table and all list
		// elements are complete before the parent table is started. Their offsets mean something
		// only within this same builder.
		const auto rtcp   = FBS::RtpParameters::CreateRtcpParametersDirect(builder, "");
		const auto* table = FinishAndRead(
		  builder,
		  FBS::RtpParameters::CreateRtpParametersDirect(builder, nullptr, &codecs, &exts, &encodings, rtcp));

		REQUIRE_THROWS_MATCHES(
		  RTC::RtpParameters(table), SolvarienTypeError, Catch::Matchers::Message("invalid id 0"));
	}

	SECTION("rtcp error comes before codec-list errors")
	{
		// Payload type 96 is again used twice, but now no header extension can fail, so the absent
		// cname is the first error met.
		flatbuffers::FlatBufferBuilder builder;
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecs{
			WriteCodec(builder, { "video/VP8", 96 }), WriteCodec(builder, { "video/VP8", 96 })
		};
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodings{
			WriteEncoding(builder, {})
		};
		// Passed as an empty list, not as null, so the table holds an extension vector without
		// elements.
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>> exts;
		const auto rtcp   = FBS::RtpParameters::CreateRtcpParametersDirect(builder, nullptr);
		const auto* table = FinishAndRead(
		  builder,
		  FBS::RtpParameters::CreateRtpParametersDirect(builder, nullptr, &codecs, &exts, &encodings, rtcp));

		REQUIRE_THROWS_MATCHES(
		  RTC::RtpParameters(table), SolvarienTypeError, Catch::Matchers::Message("missing cname"));
	}

	SECTION("absent required fields are rejected, not read")
	{
		// Each row drops exactly one of the three fields. An absent list is reported with the same
		// message as an empty one, while rtcp has a message of its own.
		struct Case
		{
			bool codecs;
			bool encodings;
			bool rtcp;
			const char* message;
		};

		// clang-format off
		for (const auto& c : {
			Case{ false, true,  true,  "empty codecs"    },
			Case{ true,  false, true,  "empty encodings" },
			Case{ true,  true,  false, "missing rtcp"    } })
		// clang-format on
		{
			flatbuffers::FlatBufferBuilder builder;
			std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecs{
				WriteCodec(builder, { "video/VP8", 96 })
			};
			std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodings{
				WriteEncoding(builder, {})
			};
			// The rtcp table goes into the buffer even in the row that drops it. Passing 0 in
			// place of its offset leaves the parent without a reference to it, so the accessor
			// returns null.
			const auto rtcp   = FBS::RtpParameters::CreateRtcpParametersDirect(builder, "cname");
			// Header extensions are null in all rows, yet no row expects a message about them:
			// leaving that list out is not an error.
			const auto* table = FinishAndRead(
			  builder,
			  FBS::RtpParameters::CreateRtpParametersDirect(
			    builder,
			    nullptr,
			    c.codecs ? &codecs : nullptr,
			    nullptr,
			    c.encodings ? &encodings : nullptr,
			    c.rtcp ? rtcp : 0));

			REQUIRE_THROWS_MATCHES(
			  RTC::RtpParameters(table), SolvarienTypeError, Catch::Matchers::Message(c.message));
		}
	}
}

TEST_CASE("RtpParameters classification and codec lookups", "[rtpparameters]")
{
	SECTION("GetType")
	{
		// With a single encoding the mode and the codec decide: no mode or L1T1 gives SIMPLE, and
		// another mode gives SVC on the video codecs listed here. With more than one encoding the
		// result is SIMULCAST, whatever the codec and even when an encoding carries S1T3, which
		// has one spatial and three temporal layers.
		struct Case
		{
			const char* description;
			std::vector<Codec> codecs;
			std::vector<Encoding> encodings;
			// nullopt means that no type fits. Opus with S1T3 still parses without an exception;
			// the caller learns of the problem only from the empty result of GetType and has to
			// check for it.
			std::optional<Type> type;
		};

		// clang-format off
		const std::vector<Case> cases =
		{
			{ "one plain encoding",         { { "audio/opus", 100 } },  { {} },                                          Type::SIMPLE    },
			{ "L1T1 on any codec",          { { "audio/PCMU", 0 } },    { { 1, std::nullopt, "L1T1" } },                 Type::SIMPLE    },
			{ "L3T2_KEY on VP9",            { { "video/VP9", 98 } },    { { 1, std::nullopt, "L3T2_KEY" } },             Type::SVC       },
			{ "S1T3 on H264",               { { "video/H264", 102 } },  { { 1, std::nullopt, "S1T3" } },                 Type::SVC       },
			{ "L1T3 on VP8",                { { "video/VP8", 96 } },    { { 1, std::nullopt, "L1T3" } },                 Type::SVC       },
			{ "L2T1 on AV1",                { { "video/AV1", 45 } },    { { 1, std::nullopt, "L2T1" } },                 Type::SVC       },
			{ "S1T3 on opus",               { { "audio/opus", 100 } },  { { 1, std::nullopt, "S1T3" } },                 std::nullopt    },
			// The media type matters, not only the subtype.
			{ "S1T3 on audio/VP8",          { { "audio/VP8", 96 } },    { { 1, std::nullopt, "S1T3" } },                 std::nullopt    },
			{ "three simulcast encodings",  { { "video/VP8", 96 } },    { { 1, std::nullopt, "S1T3" }, { 2 }, { 3, std::nullopt, "L1T2" } }, Type::SIMULCAST },
			{ "simulcast on audio",         { { "audio/opus", 100 } },  { { 1 }, { 2 } },                                Type::SIMULCAST },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			INFO(c.description);

			flatbuffers::FlatBufferBuilder builder;
			const RTC::RtpParameters rtpParameters(WriteRtpParameters(builder, c.codecs, c.encodings));

			REQUIRE(RTC::RtpParameters::GetType(rtpParameters) == c.type);
		}

		// A default-built object has no encodings, so neither the single-encoding nor the
		// simulcast rule applies and the result is empty.
		REQUIRE(!RTC::RtpParameters::GetType(RTC::RtpParameters()).has_value());
	}

	SECTION("type names and control-schema values")
	{
		REQUIRE(RTC::RtpParameters::GetTypeString(Type::SIMPLE) == "simple");
		REQUIRE(RTC::RtpParameters::GetTypeString(Type::SIMULCAST) == "simulcast");
		REQUIRE(RTC::RtpParameters::GetTypeString(Type::SVC) == "svc");
		REQUIRE(RTC::RtpParameters::GetTypeString(Type::PIPE) == "pipe");
		REQUIRE(RTC::RtpParameters::TypeToFbs(Type::SIMPLE) == FBS::RtpParameters::Type::SIMPLE);
		REQUIRE(RTC::RtpParameters::TypeToFbs(Type::SIMULCAST) == FBS::RtpParameters::Type::SIMULCAST);
		REQUIRE(RTC::RtpParameters::TypeToFbs(Type::SVC) == FBS::RtpParameters::Type::SVC);
		// The enumerator checks above would still pass if the schema were renumbered. This one
		// pins the number that goes over the wire for PIPE.
		REQUIRE(static_cast<uint8_t>(RTC::RtpParameters::TypeToFbs(Type::PIPE)) == 3);
	}

	SECTION("default payload type, codec and RTX codec of each encoding")
	{
		flatbuffers::FlatBufferBuilder builder;
		// CN is not a media codec: the default is the first media codec, VP8.
		const RTC::RtpParameters rtpParameters(WriteRtpParameters(
		  builder,
		  { { "video/CN", 13 },
		    { "video/rtx", 97, 96 },
		    { "video/VP8", 96 },
		    { "video/H264", 102 },
		    { "video/rtx", 99, 96 } },
		  { { 1 }, { 2, 102 } }));

		// The first encoding named no payload type, so parsing filled one in: CN and RTX at
		// indexes 0 and 1 are passed over and VP8 at index 2 supplies 96. The second encoding
		// keeps the 102 it asked for.
		REQUIRE(rtpParameters.encodings[0].codecPayloadType == 96);
		REQUIRE(rtpParameters.encodings[1].codecPayloadType == 102);
		// Addresses are compared, not contents: the lookup returns a pointer into the codecs
		// vector, so a caller must not keep it across a change to that vector.
		REQUIRE(rtpParameters.GetCodecForEncoding(rtpParameters.encodings[0]) == &rtpParameters.codecs[2]);
		REQUIRE(rtpParameters.GetCodecForEncoding(rtpParameters.encodings[1]) == &rtpParameters.codecs[3]);
		// The first RTX codec repeating the payload type.
		REQUIRE(rtpParameters.GetRtxCodecForEncoding(rtpParameters.encodings[0]) == &rtpParameters.codecs[1]);
		// Both RTX codecs repeat 96, so nothing repeats 102. Having no RTX codec is an ordinary
		// outcome and gives null.
		REQUIRE(rtpParameters.GetRtxCodecForEncoding(rtpParameters.encodings[1]) == nullptr);
	}

	SECTION("GetCodecForEncoding without a matching codec is a broken invariant")
	{
		// Parsing a table would refuse this state with "unknown codecPayloadType", so the object
		// is default-built, without codecs, and paired with a separate encoding that names 96.
		RTC::RtpParameters rtpParameters;
		RTC::RtpEncodingParameters encoding;

		encoding.codecPayloadType = 96;

		// Only part of the text is matched and the exception type is left open, unlike the
		// validation checks, which fix both.
		REQUIRE_THROWS_WITH(
		  rtpParameters.GetCodecForEncoding(encoding),
		  Catch::Matchers::ContainsSubstring("no valid codec payload type for the given encoding"));
		// The same unmatched encoding only yields null here, so callers must test this pointer,
		// while the media codec lookup throws instead of returning null.
		REQUIRE(rtpParameters.GetRtxCodecForEncoding(encoding) == nullptr);
	}
}

// Data goes from the input table to first, from there to written1, into second and out again into
// builder2. The values are checked on second, so a field lost in parsing or in writing shows up
// either way.
TEST_CASE("RtpParameters round trip through the control schema", "[rtpparameters]")
{
	// A full table as a host would send it.
	flatbuffers::FlatBufferBuilder builder;

	std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecs;
	{
		// These two vectors may end with the block: the Direct builder copies their offsets into
		// the buffer, and only the codec offset is needed later.
		std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters{
			StringParameter(builder, "profile-id", "2"),
			IntegerParameter(builder, "x-google-start-bitrate", 1000),
		};
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>> feedback{
			FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, "nack"),
			FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, "nack", "pli"),
			FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, "ccm", "fir"),
		};

		// The subtype is given in lower case here and as RTX in upper case below, but both come
		// back in one fixed spelling, video/VP9 and video/rtx, so matching ignores case. The
		// channel count is left unset.
		codecs.push_back(FBS::RtpParameters::CreateRtpCodecParametersDirect(
		  builder, "video/vp9", 98, 90000, flatbuffers::nullopt, &parameters, &feedback));
		codecs.push_back(WriteCodec(builder, { "video/RTX", 99, 98 }));
	}

	// codecPayloadType is unset, so validation has to supply 98, the only media codec. CreateRtx
	// runs as an argument, so the rtx table is complete before the encoding's own table starts.
	std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodings{
		FBS::RtpParameters::CreateRtpEncodingParametersDirect(
		  builder, 1111, "r0", flatbuffers::nullopt, FBS::RtpParameters::CreateRtx(builder, 2222), true, "L3T3_KEY", 500000),
	};

	std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>> exts{
		FBS::RtpParameters::CreateRtpHeaderExtensionParameters(builder, FBS::RtpParameters::RtpHeaderExtensionUri::Mid, 1),
		FBS::RtpParameters::CreateRtpHeaderExtensionParameters(
		  builder, FBS::RtpParameters::RtpHeaderExtensionUri::AbsSendTime, 4, true),
	};

	// false is the value that differs from the default. If FillBuffer lost the field, it would
	// read back as true and the check on second would fail.
	const auto rtcp   = FBS::RtpParameters::CreateRtcpParametersDirect(builder, "cname-1", false);
	const auto* input = FinishAndRead(
	  builder,
	  FBS::RtpParameters::CreateRtpParametersDirect(builder, "0", &codecs, &exts, &encodings, rtcp, "tag"));

	const RTC::RtpParameters first(input);

	// written1 points into builder1 and its bytes are compared at the end, so nothing more may be
	// added to this builder.
	flatbuffers::FlatBufferBuilder builder1;
	const auto* written1 = FinishAndRead(builder1, first.FillBuffer(builder1));

	const RTC::RtpParameters second(written1);

	// Values read back from the worker's own dump.
	REQUIRE(second.mid == "0");
	REQUIRE(second.hostTag == "tag");
	REQUIRE(second.rtcp.cname == "cname-1");
	REQUIRE(second.rtcp.reducedSize == false);

	REQUIRE(second.codecs.size() == 2);
	REQUIRE(second.codecs[0].mimeType.ToString() == "video/VP9");
	REQUIRE(second.codecs[0].payloadType == 98);
	REQUIRE(second.codecs[0].clockRate == 90000);
	// An absent channel count becomes 1.
	REQUIRE(second.codecs[0].channels == 1);
	REQUIRE(second.codecs[0].parameters.GetString("profile-id") == "2");
	REQUIRE(second.codecs[0].parameters.GetInteger("x-google-start-bitrate") == 1000);
	REQUIRE(second.codecs[0].rtcpFeedback.size() == 3);
	REQUIRE(second.codecs[0].rtcpFeedback[0].type == "nack");
	// The first "nack" was written without a parameter, which comes back as an empty string, not
	// as an error.
	REQUIRE(second.codecs[0].rtcpFeedback[0].parameter.empty());
	REQUIRE(second.codecs[0].rtcpFeedback[2].type == "ccm");
	REQUIRE(second.codecs[0].rtcpFeedback[2].parameter == "fir");
	REQUIRE(second.codecs[1].mimeType.ToString() == "video/rtx");
	REQUIRE(second.codecs[1].parameters.GetInteger("apt") == 98);

	REQUIRE(second.encodings.size() == 1);
	REQUIRE(second.encodings[0].ssrc == 1111);
	REQUIRE(second.encodings[0].rid == "r0");
	// Filled in by validation and written out from then on.
	REQUIRE(second.encodings[0].codecPayloadType == 98);
	REQUIRE(second.encodings[0].rtx.has_value());
	REQUIRE(second.encodings[0].rtx->ssrc == 2222);
	REQUIRE(second.encodings[0].dtx == true);
	REQUIRE(second.encodings[0].scalabilityMode == "L3T3_KEY");
	// The input never states these three values. They are derived from the mode L3T3_KEY: L3 gives
	// three spatial layers, T3 three temporal ones, and the _KEY suffix sets ksvc.
	REQUIRE(second.encodings[0].spatialLayers == 3);
	REQUIRE(second.encodings[0].temporalLayers == 3);
	REQUIRE(second.encodings[0].ksvc == true);
	// Not part of a dump.
	REQUIRE(first.encodings[0].maxBitrate == 500000);
	REQUIRE(second.encodings[0].maxBitrate == 0);

	REQUIRE(second.headerExtensions.size() == 2);
	REQUIRE(second.headerExtensions[0].type == RTC::RtpHeaderExtensionUri::Type::MID);
	REQUIRE(second.headerExtensions[0].id == 1);
	REQUIRE(second.headerExtensions[1].type == RTC::RtpHeaderExtensionUri::Type::ABS_SEND_TIME);
	REQUIRE(second.headerExtensions[1].id == 4);
	REQUIRE(second.headerExtensions[1].encrypt == true);

	REQUIRE(RTC::RtpParameters::GetType(second) == Type::SVC);

	// Parameter lists keep insertion order on the wire.
	const auto* writtenParameters = written1->codecs()->Get(0)->parameters();

	REQUIRE(writtenParameters->size() == 2);
	REQUIRE(writtenParameters->Get(0)->name()->str() == "profile-id");
	REQUIRE(writtenParameters->Get(1)->name()->str() == "x-google-start-bitrate");

	// Writing what was read back gives the very same bytes: nothing is lost
	// or changed by a second pass.
	flatbuffers::FlatBufferBuilder builder2;

	builder2.Finish(second.FillBuffer(builder2));

	// The input buffer itself could not serve for this comparison: it carries maxBitrate, spells
	// the subtypes differently and lacks codecPayloadType. Sizes are checked first, and a mismatch
	// ends the test, so memcmp never reads past the shorter buffer.
	REQUIRE(builder1.GetSize() == builder2.GetSize());
	REQUIRE(std::memcmp(builder1.GetBufferPointer(), builder2.GetBufferPointer(), builder1.GetSize()) == 0);
}

// FillBuffer does not validate. This object has no codecs, which the table constructor would
// reject with "empty codecs", and it is written all the same.
TEST_CASE("RtpParameters written from a hand-built object", "[rtpparameters]")
{
	// Empty mid and hostTag and empty lists are still written.
	RTC::RtpParameters rtpParameters;

	flatbuffers::FlatBufferBuilder builder;
	const auto* written = FinishAndRead(builder, rtpParameters.FillBuffer(builder));

	// An absent string reads as null and an empty one as a present string of length zero, so the
	// pointer is checked before it is followed.
	REQUIRE(written->mid() != nullptr);
	REQUIRE(written->mid()->str().empty());
	REQUIRE(written->hostTag() != nullptr);
	REQUIRE(written->hostTag()->str().empty());
	// Accessors of absent vectors return null, so calling size() on these three relies on the
	// empty lists being written.
	REQUIRE(written->codecs()->size() == 0);
	REQUIRE(written->encodings()->size() == 0);
	REQUIRE(written->headerExtensions()->size() == 0);
	REQUIRE(written->rtcp() != nullptr);
	REQUIRE(written->rtcp()->reducedSize() == true);
}

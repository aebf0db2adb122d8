/*
 * Checks the conversion of header extension kinds and the parameters object that carries them. The
 * conversion runs over all 256 byte values; after that, RtpHeaderExtensionParameters is
 * constructed from a FlatBuffers table, compared, and written back with FillBuffer into a second
 * builder. Field presence is checked apart from field values, since an absent scalar reads as its
 * default. An id of 0 makes the constructor throw.
 */
#include "RTC/RtpDictionaries.hpp"
#include "SolvarienError.hpp"
#include "TestRtpParametersHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>

using namespace rtpParametersHelpers;
using Uri     = FBS::RtpParameters::RtpHeaderExtensionUri;
using UriType = RTC::RtpHeaderExtensionUri::Type;
using Table   = FBS::RtpParameters::RtpHeaderExtensionParameters;

TEST_CASE("RtpHeaderExtensionUri", "[rtpparameters]")
{
	// The kind is the control-schema value plus one, in both directions and
	// without range check.
	for (unsigned fbs = 0; fbs <= 255; ++fbs)
	{
		const auto type = RTC::RtpHeaderExtensionUri::TypeFromFbs(static_cast<Uri>(fbs));

		// The kind is one byte wide, so the sum wraps: 11 gives 12, but 255 gives 256 & 0xFF = 0,
		// which TypeToFbs has to turn back into 255.
		REQUIRE(static_cast<unsigned>(type) == ((fbs + 1u) & 0xFFu));
		REQUIRE(RTC::RtpHeaderExtensionUri::TypeToFbs(type) == static_cast<Uri>(fbs));
	}

	REQUIRE(RTC::RtpHeaderExtensionUri::TypeFromFbs(Uri::Mid) == UriType::MID);
	REQUIRE(RTC::RtpHeaderExtensionUri::TypeFromFbs(Uri::SolvarienPacketId) == UriType::SOLVARIEN_PACKET_ID);
	REQUIRE(static_cast<uint8_t>(UriType::SOLVARIEN_PACKET_ID) == 12);
}

TEST_CASE("RtpHeaderExtensionParameters", "[rtpparameters]")
{
	SECTION("defaults are read and left out when written; parameters always written")
	{
		flatbuffers::FlatBufferBuilder builder;
		const auto* table = FinishAndRead(builder, FBS::RtpParameters::CreateRtpHeaderExtensionParameters(builder, Uri::Mid, 1));

		const RTC::RtpHeaderExtensionParameters ext(table);

		REQUIRE(ext.type == UriType::MID);
		REQUIRE(ext.id == 1);
		REQUIRE(ext.encrypt == false);

		flatbuffers::FlatBufferBuilder b2;
		const auto* written = FinishAndRead(b2, ext.FillBuffer(b2));

		// Mid and false equal the schema defaults, which the builder does not store.
		REQUIRE(!HasField(written, Table::VT_URI));
		REQUIRE(!HasField(written, Table::VT_ENCRYPT));
		REQUIRE(written->id() == 1);
		// An empty vector is still written, so a reader gets size 0 instead of a null pointer.
		REQUIRE(written->parameters() != nullptr);
		REQUIRE(written->parameters()->size() == 0);
	}

	SECTION("uri, id, encrypt and parameters round trip")
	{
		struct Case
		{
			uint8_t uri;
			uint8_t id;
			bool encrypt;
			uint8_t expectedType;
		};

		// clang-format off
		const std::vector<Case> cases =
		{
			{ 11,  255, true,  12 },
			{ 4,   3,   false, 5  },
			{ 255, 7,   false, 0  },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			// Without the cast the byte would be printed as a character.
			INFO("uri " << int(c.uri));

			flatbuffers::FlatBufferBuilder builder;
			// The parameter is finished before the extension table that refers to it by offset.
			std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters{
				IntegerParameter(builder, "x", 5)
			};
			const auto* table = FinishAndRead(
			  builder,
			  FBS::RtpParameters::CreateRtpHeaderExtensionParametersDirect(
			    builder, static_cast<Uri>(c.uri), c.id, c.encrypt, &parameters));

			const RTC::RtpHeaderExtensionParameters ext(table);

			REQUIRE(static_cast<uint8_t>(ext.type) == c.expectedType);
			REQUIRE(ext.id == c.id);
			REQUIRE(ext.encrypt == c.encrypt);
			REQUIRE(ext.parameters.GetInteger("x") == 5);

			flatbuffers::FlatBufferBuilder b2;
			const auto* written = FinishAndRead(b2, ext.FillBuffer(b2));

			REQUIRE(static_cast<uint8_t>(written->uri()) == c.uri);
			REQUIRE(written->id() == c.id);
			REQUIRE(written->encrypt() == c.encrypt);
			REQUIRE(written->parameters()->size() == 1);
			REQUIRE(written->parameters()->Get(0)->name()->str() == "x");
			REQUIRE(written->parameters()->Get(0)->value_as_IntegerValue()->value() == 5);
		}
	}

	SECTION("id 0 or absent is rejected")
	{
		for (const bool explicitZero : { false, true })
		{
			flatbuffers::FlatBufferBuilder builder;
			FBS::RtpParameters::RtpHeaderExtensionParametersBuilder tableBuilder(builder);

			tableBuilder.add_uri(Uri::AbsSendTime);

			if (explicitZero)
			{
				// Has to come before add_id(): the builder otherwise drops a field equal to its
				// default, and an explicit 0 would look the same as no id.
				builder.ForceDefaults(true);
				tableBuilder.add_id(0);
			}

			const auto* table = FinishAndRead(builder, tableBuilder.Finish());

			// Proves that the two inputs really differ before both are expected to fail with the
			// same message.
			REQUIRE(HasField(table, Table::VT_ID) == explicitZero);
			REQUIRE_THROWS_MATCHES(
			  RTC::RtpHeaderExtensionParameters(table), SolvarienTypeError, Catch::Matchers::Message("invalid id 0"));
		}
	}
}

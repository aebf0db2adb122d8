/*
 * Checks the table that binds SCTP stream ids to data producers: adding, looking up, removing, and
 * the order in which the bindings are dumped. The listener works with plain pointers, while the
 * test's vector owns the producers. DumpOf serializes the listener and reads it back as ordered
 * pairs, so a comparison covers both the content and the order. A stream id has to be freed by
 * removing its holder before another producer can take it.
 */
#include "RTC/SctpListener.hpp"
#include "RTC/DataProducer.hpp"
#include "RTC/TestDataChannelHelpers.hpp"
#include "SolvarienError.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/MockDataProducerListener.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace dataChannelTest;

namespace
{
	using Entries = std::vector<std::pair<uint16_t, std::string>>;

	// The listener's dump as (stream id, data producer id) pairs, in order.
	Entries DumpOf(const RTC::SctpListener& sctpListener, bool* keyOfZeroOmitted = nullptr)
	{
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(sctpListener.FillBuffer(builder));

		const auto* table = flatbuffers::GetRoot<FBS::Transport::SctpListener>(builder.GetBufferPointer());
		Entries entries;

		REQUIRE(table->stream_id_table() != nullptr);

		for (const auto* entry : *table->stream_id_table())
		{
			entries.emplace_back(entry->key(), entry->value()->str());

			// Key 0 equals the schema default and is left off the wire, yet key() still returns 0.
			// Only the vtable check can tell the two apart.
			if (entry->key() == 0 && keyOfZeroOmitted)
			{
				*keyOfZeroOmitted =
				  !reinterpret_cast<const flatbuffers::Table*>(entry)->CheckField(FBS::Common::Uint16String::VT_KEY);
			}
		}

		return entries;
	}
} // namespace

TEST_CASE("SctpListener", "[sctplistener]")
{
	// Locals are destroyed in reverse order, so the SCTP listener goes first, then the producers,
	// and last the shared object and mock listener whose addresses the producers were given.
	mocks::MockShared shared([]() { return uint64_t{ 0u }; });
	mocks::MockDataProducerListener listener;
	std::vector<std::unique_ptr<RTC::DataProducer>> dataProducers;
	RTC::SctpListener sctpListener;

	const auto create = [&](const std::string& id, uint16_t streamId)
	{
		// Each producer lives on the heap, so the returned pointer stays valid when the vector
		// grows.
		dataProducers.push_back(
		  CreateDataProducer(&shared, id, 1024u, &listener, { .stream = StreamSpec{ .streamId = streamId } }));

		return dataProducers.back().get();
	};

	SECTION("an empty table dumps an empty list")
	{
		REQUIRE(DumpOf(sctpListener).empty());
		REQUIRE(sctpListener.GetDataProducer(0) == nullptr);
	}

	SECTION("lookup, a taken stream id, removal by identity and rebinding")
	{
		auto* dp1 = create("dp1", 1);
		auto* dp2 = create("dp2", 2);
		auto* dp3 = create("dp3", 1);

		sctpListener.AddDataProducer(dp1);
		sctpListener.AddDataProducer(dp2);

		// dp3 asks for stream id 1, held by dp1. The call throws and leaves the earlier binding in
		// place.
		REQUIRE_THROWS_MATCHES(
		  sctpListener.AddDataProducer(dp3),
		  SolvarienError,
		  Catch::Matchers::Message("streamId already exists in SCTP listener [streamId:1]"));
		REQUIRE(sctpListener.GetDataProducer(1) == dp1);
		REQUIRE(sctpListener.GetDataProducer(2) == dp2);
		REQUIRE(sctpListener.GetDataProducer(3) == nullptr);

		// Not bound: nothing changes, even though its stream id is.
		sctpListener.RemoveDataProducer(dp3);

		REQUIRE(DumpOf(sctpListener) == Entries{ { 1, "dp1" }, { 2, "dp2" } });

		sctpListener.RemoveDataProducer(dp1);

		REQUIRE(sctpListener.GetDataProducer(1) == nullptr);

		sctpListener.AddDataProducer(dp3);

		REQUIRE(sctpListener.GetDataProducer(1) == dp3);
		// Removing dp1 moved dp2 to the front, and dp3 was then appended, so stream id 2 now comes
		// before 1.
		REQUIRE(DumpOf(sctpListener) == Entries{ { 2, "dp2" }, { 1, "dp3" } });
	}

	SECTION("the dump follows the table order; stream id 0 is an ordinary key")
	{
		auto* dp0 = create("dp0", 0);
		auto* dp5 = create("dp5", 5);
		auto* dp6 = create("dp6", 6);
		auto* dp7 = create("dp7", 7);

		for (auto* dataProducer : { dp5, dp0, dp6, dp7 })
		{
			sctpListener.AddDataProducer(dataProducer);
		}

		REQUIRE(sctpListener.GetDataProducer(0) == dp0);

		bool keyOfZeroOmitted{ false };

		REQUIRE(
		  DumpOf(sctpListener, &keyOfZeroOmitted) ==
		  Entries{ { 5, "dp5" }, { 0, "dp0" }, { 6, "dp6" }, { 7, "dp7" } });
		REQUIRE(keyOfZeroOmitted);

		// Removing moves the last entry into the freed place.
		sctpListener.RemoveDataProducer(dp5);

		REQUIRE(DumpOf(sctpListener) == Entries{ { 7, "dp7" }, { 0, "dp0" }, { 6, "dp6" } });
		REQUIRE(sctpListener.GetDataProducer(5) == nullptr);

		auto* other5 = create("other5", 5);

		sctpListener.AddDataProducer(other5);

		REQUIRE(sctpListener.GetDataProducer(5) == other5);

		// The table holds 7, 0, 6, 5 at this point. Removing 7 puts 5 in front, and the last
		// removal takes out the only entry left, where there is nothing to move.
		for (auto* dataProducer : { dp7, dp0, dp6, other5 })
		{
			sctpListener.RemoveDataProducer(dataProducer);
		}

		REQUIRE(DumpOf(sctpListener).empty());
	}
}

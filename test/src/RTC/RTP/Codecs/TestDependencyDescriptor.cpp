/*
 * Checks how DependencyDescriptor parses, serialises and narrows its active decode targets, with
 * fixed bytes and with descriptors from ddWriter. A key frame loads a template structure into a
 * unique_ptr held by the caller, and later descriptors name just a template id that is looked up
 * in it, so most sections parse a key frame first. UpdateActiveDecodeTargets sets the mask and
 * hands the resulting bytes to the listener; several sections parse those bytes again to check the
 * round trip.
 */
#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "dependencyDescriptorWriter.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

using RTC::RTP::Codecs::DependencyDescriptor;
using DTI       = DependencyDescriptor::DecodeTargetIndication;
using Structure = DependencyDescriptor::TemplateDependencyStructure;

namespace
{
	// Remembers the last bytes handed over.
	class RecordingListener : public DependencyDescriptor::Listener
	{
	public:
		// Copies the bytes so that a section can parse them after the call has returned. A new
		// update replaces the old bytes, while calls keeps counting.
		void OnDependencyDescriptorUpdated(const uint8_t* data, size_t len) override
		{
			this->calls++;
			this->bytes.assign(data, data + len);
		}

		size_t calls{ 0 };
		std::vector<uint8_t> bytes;
	};

	// Parses from an exact-size heap copy, so that a read past the given
	// bytes is an AddressSanitizer report.
	std::unique_ptr<DependencyDescriptor> ParseExact(
	  const std::vector<uint8_t>& bytes,
	  DependencyDescriptor::Listener* listener,
	  std::unique_ptr<Structure>& structure,
	  size_t len)
	{
		auto copy = std::make_unique<uint8_t[]>(len);

		// The minimum keeps the copy inside the source when len is larger; the bytes left over are
		// zero, since make_unique value-initialises the array.
		std::memcpy(copy.get(), bytes.data(), std::min(len, bytes.size()));

		// The copy is freed on return. A descriptor used afterwards must therefore not depend on
		// the input bytes, which the sections that serialise or update it rely on.
		return std::unique_ptr<DependencyDescriptor>(
		  DependencyDescriptor::Parse(copy.get(), len, listener, structure));
	}

	std::unique_ptr<DependencyDescriptor> ParseExact(
	  const std::vector<uint8_t>& bytes, DependencyDescriptor::Listener* listener, std::unique_ptr<Structure>& structure)
	{
		return ParseExact(bytes, listener, structure, bytes.size());
	}
} // namespace

SCENARIO("Dependency Descriptor", "[rtp][codecs][dependency-descriptor]")
{
	// Satisfies the listener parameter where the handed-over bytes don't matter.
	class Listener : public DependencyDescriptor::Listener
	{
	public:
		void OnDependencyDescriptorUpdated(const uint8_t* /*data*/, size_t /*len*/) override
		{
		}
	};

	SECTION("parse")
	{
		// clang-format off
		uint8_t data[] =
		{
			0x80, 0x01, 0x2f, 0x80,
			0x02, 0x14, 0xea, 0xa8,
			0x60, 0x41, 0x4d, 0x14,
			0x10, 0x20, 0x84, 0x26
		};
		// clang-format on

		Listener listener;
		std::unique_ptr<Structure> templateDependencyStructure;

		std::unique_ptr<DependencyDescriptor> dependencyDescriptor(
		  DependencyDescriptor::Parse(data, sizeof(data), &listener, templateDependencyStructure));

		REQUIRE(dependencyDescriptor);
		REQUIRE(dependencyDescriptor->startOfFrame == true);
		REQUIRE(dependencyDescriptor->endOfFrame == false);
		REQUIRE(dependencyDescriptor->frameDependencyTemplateId == 0);
		// The second and third bytes hold the frame number in network order: 0x012f is 256 + 47 =
		// 303.
		REQUIRE(dependencyDescriptor->frameNumber == 303);
		REQUIRE(dependencyDescriptor->isKeyFrame);
		REQUIRE(dependencyDescriptor->activeDecodeTargetsBitmask == 0b111);

		const auto* templateStructure = templateDependencyStructure.get();

		REQUIRE(templateStructure->templateLayers.size() == 5);
		// The two layer fields hold the highest index, not a count: the templates below use
		// spatial layer 0 and temporal layers 0 to 2. decodeTargetCount, in contrast, is a true
		// count.
		REQUIRE(templateStructure->spatialLayers == 0);
		REQUIRE(templateStructure->temporalLayers == 2);
		REQUIRE(templateStructure->decodeTargetCount == 3);

		// One row per template, in template order. dtis has an entry for each of the three decode
		// targets, fdiffChains one for the single chain.
		struct Expected
		{
			uint32_t spatialLayer;
			uint32_t temporalLayer;
			std::vector<DTI> dtis;
			std::vector<uint8_t> fdiffs;
			std::vector<uint8_t> fdiffChains;
		};

		const DTI N = DTI::NOT_PRESENT;
		const DTI D = DTI::DISCARDABLE;
		const DTI S = DTI::SWITCH;

		const std::vector<Expected> expected = {
			{ 0, 0, { S, S, S }, {}, { 0 } },
			{ 0, 0, { S, S, S }, { 4 }, { 4 } },
			{ 0, 1, { N, D, S }, { 2 }, { 2 } },
			{ 0, 2, { N, N, D }, { 1 }, { 1 } },
			{ 0, 2, { N, N, D }, { 1 }, { 3 } },
		};

		// The loop may index templateLayers by the rows of the table because its size was required
		// to be 5 above.
		for (size_t i = 0; i < expected.size(); ++i)
		{
			INFO("template " << i);

			const auto& frameTemplate = templateStructure->templateLayers[i];

			REQUIRE(frameTemplate.spatialLayer == expected[i].spatialLayer);
			REQUIRE(frameTemplate.temporalLayer == expected[i].temporalLayer);
			REQUIRE(frameTemplate.decodeTargetIndications == expected[i].dtis);
			REQUIRE(frameTemplate.frameDiffs == expected[i].fdiffs);
			// Templates 3 and 4 differ in this value alone, 1 against 3.
			REQUIRE(frameTemplate.frameDiffChains == expected[i].fdiffChains);
		}

		// The chain protecting each decode target stays with the descriptor.
		REQUIRE(dependencyDescriptor->decodeTargetProtectedByChain == std::vector<uint8_t>{ 0, 0, 0 });
	}

	SECTION("serialize")
	{
		// clang-format off
		uint8_t keyFrame[] =
		{
			0x80, 0x00, 0xe8, 0x80,
			0x01, 0x1e, 0xa8, 0x51,
			0x41, 0x01, 0x0c, 0x13,
			0xfc, 0x0b, 0x3c
		};
		// The same frame number as the key frame, 0x00e8 = 232, but without a structure: it can be
		// resolved only because the key frame is parsed first.
		uint8_t mandatoryOnly[] = { 0x00, 0x00, 0xe8 };
		// clang-format on

		Listener listener;
		std::unique_ptr<Structure> templateDependencyStructure;

		std::unique_ptr<DependencyDescriptor> dependencyDescriptor(
		  DependencyDescriptor::Parse(keyFrame, sizeof(keyFrame), &listener, templateDependencyStructure));

		REQUIRE(dependencyDescriptor);
		REQUIRE(dependencyDescriptor->frameNumber == 232);

		dependencyDescriptor.reset(DependencyDescriptor::Parse(
		  mandatoryOnly, sizeof(mandatoryOnly), &listener, templateDependencyStructure));

		REQUIRE(dependencyDescriptor);
		REQUIRE(dependencyDescriptor->frameNumber == 232);
		REQUIRE(!dependencyDescriptor->isKeyFrame);

		uint8_t len{ 0 };
		const uint8_t* serialized = dependencyDescriptor->Serialize(len);

		// The output is longer than the 3 bytes parsed: 24 mandatory bits and 5 flag bits make 29,
		// which rounds up to 4 bytes. The 3 bits left over are room for a small mask.
		REQUIRE(len == 4);

		// Parse finishes before reset deletes the previous descriptor, so the descriptor that
		// produced the serialised bytes is still alive while they are read.
		dependencyDescriptor.reset(
		  DependencyDescriptor::Parse(serialized, 8, &listener, templateDependencyStructure));

		REQUIRE(dependencyDescriptor);
		REQUIRE(dependencyDescriptor->frameNumber == 232);

		dependencyDescriptor->UpdateActiveDecodeTargets(0, 1);

		serialized = dependencyDescriptor->Serialize(len);

		dependencyDescriptor.reset(
		  DependencyDescriptor::Parse(serialized, 8, &listener, templateDependencyStructure));

		REQUIRE(dependencyDescriptor);
		REQUIRE(dependencyDescriptor->frameNumber == 232);
		// Spatial limit 0 and temporal limit 1 leave the two lowest decode targets active, bits 0
		// and 1, which is 3.
		REQUIRE(dependencyDescriptor->activeDecodeTargetsBitmask == 3);
	}
}

SCENARIO("Dependency Descriptor bounds and lifetimes", "[rtp][codecs][dependency-descriptor]")
{
	// The listener is registered with the descriptors by pointer, so it is declared here to
	// outlive those of the sections. Its call count starts at 0 in each section, as Catch2 runs
	// the body again.
	RecordingListener listener;
	std::unique_ptr<Structure> structure;

	// Two structure types meet here: ddWriter::Structure says what to write into a key frame,
	// while the alias Structure is what the parser fills in.
	ddWriter::Structure l1t3;

	l1t3.decodeTargetCount = 3;
	l1t3.templates         = ddWriter::Grid(1, 3);

	SECTION("lengths outside 3 to 255 are refused; a short descriptor needs a key frame first")
	{
		const auto shortDescriptor = ddWriter::Make(true, true, 0, 7);

		// Length 2 is below the minimum. Length 3 holds the mandatory fields, but template id 0
		// has nothing to resolve to yet.
		REQUIRE(!ParseExact(shortDescriptor, &listener, structure, 2));
		REQUIRE(!ParseExact(shortDescriptor, &listener, structure, 3));
		// The parser created the empty structure.
		REQUIRE(structure);
		REQUIRE(structure->templateLayers.empty());

		// The descriptor is a temporary and is gone after this line; the structure it loaded stays
		// for the parses below.
		REQUIRE(ParseExact(ddWriter::Make(true, false, 0, 1, &l1t3), &listener, structure));

		// 255 bytes: the mandatory fields, no extended flag set, zeros after.
		std::vector<uint8_t> longest(255, 0);
		longest[0] = 0x80 | 2; // start of frame, template id 2

		auto descriptor = ParseExact(longest, &listener, structure);

		REQUIRE(descriptor);
		REQUIRE(descriptor->temporalLayer == 2);
		// With all flags zero no mask is present, and a delta frame then leaves the field without
		// a value. A key frame without a mask gets the full one instead.
		REQUIRE(!descriptor->activeDecodeTargetsBitmask.has_value());

		longest.push_back(0);

		// The vector now has 256 bytes, one more than the longest accepted length.
		REQUIRE(!ParseExact(longest, &listener, structure));
		REQUIRE(!DependencyDescriptor::Parse(nullptr, 3, &listener, structure));
	}

	SECTION("template ids resolve through the offset and stay within the templates")
	{
		ddWriter::Structure offset = l1t3;

		offset.templateIdOffset = 62;

		REQUIRE(ParseExact(ddWriter::Make(true, false, 62, 1, &offset), &listener, structure));

		// Template id 62 + i (mod 64) is template i.
		const std::vector<std::pair<uint8_t, int>> cases = {
			{ 62, 0 }, { 63, 1 }, { 0, 2 }, { 1, -1 }, { 61, -1 },
		};

		// The index is the distance from the offset modulo 64. Id 0 gives (0 - 62) mod 64 = 2, the
		// last template; id 1 gives 3 and id 61 gives 63, both past the three templates and
		// refused.
		for (const auto& [templateId, index] : cases)
		{
			INFO("template id " << int{ templateId });

			auto descriptor = ParseExact(ddWriter::Make(false, false, templateId, 2), &listener, structure);

			if (index < 0)
			{
				REQUIRE(!descriptor);
			}
			else
			{
				REQUIRE(descriptor);
				// templateId holds the resolved index, not the id on the wire: id 62 reads back as
				// 0.
				REQUIRE(descriptor->templateId == index);
				REQUIRE(descriptor->GetTemporalLayer() == structure->templateLayers[index].temporalLayer);
			}
		}
	}

	SECTION("structures beyond the format's limits are refused and keep the stream's structure")
	{
		REQUIRE(ParseExact(ddWriter::Make(true, false, 0, 1, &l1t3), &listener, structure));

		ddWriter::Structure tooManyTemplates;

		// Template ids have 6 bits, so 64 templates are the limit; this is one more.
		tooManyTemplates.templates.assign(65, { 0, 0 });

		ddWriter::Structure maxTemplates;

		maxTemplates.templates.assign(64, { 0, 0 });

		ddWriter::Structure tooManySpatial;

		// Spatial ids 0 to 4, where 3 is the highest accepted. The ids matter, not the number of
		// templates, which is just 5.
		tooManySpatial.templates = { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 } };

		ddWriter::Structure tooManyTemporal;

		// Temporal ids 0 to 8, one beyond the highest accepted id, 7.
		tooManyTemporal.templates = ddWriter::Grid(1, 9);

		ddWriter::Structure maxLayers;

		maxLayers.templates = ddWriter::Grid(4, 8);

		struct Case
		{
			const char* name;
			const ddWriter::Structure* structure;
			bool accepted;
		};

		const std::vector<Case> cases = {
			{ "65 templates", &tooManyTemplates, false },
			{ "spatial id 4", &tooManySpatial, false },
			{ "temporal id 8", &tooManyTemporal, false },
			{ "64 templates", &maxTemplates, true },
			{ "L4T8", &maxLayers, true },
		};

		for (const auto& testCase : cases)
		{
			INFO(testCase.name);

			// Each case works on its own copy of the L1T3 structure. An accepted case replaces the
			// copy, so sharing one would spoil the check that a refused case still sees three
			// templates.
			std::unique_ptr<Structure> holder = std::make_unique<Structure>(*structure);
			auto descriptor = ParseExact(ddWriter::Make(true, false, 0, 1, testCase.structure), &listener, holder);

			REQUIRE(static_cast<bool>(descriptor) == testCase.accepted);

			if (testCase.accepted)
			{
				REQUIRE(holder->templateLayers.size() == testCase.structure->templates.size());
			}
			else
			{
				// The L1T3 structure stays.
				REQUIRE(holder->templateLayers.size() == 3);
				REQUIRE(holder->decodeTargetCount == 3);
			}
		}
	}

	SECTION("a truncated key frame never reads past its bytes nor replaces the structure")
	{
		ddWriter::Structure l2t2;

		// Chains and render resolutions are switched on so that the cuts below also fall into
		// these optional parts.
		l2t2.decodeTargetCount  = 4;
		l2t2.templates          = ddWriter::Grid(2, 2);
		l2t2.chainCount         = 2;
		l2t2.renderResolutions  = true;

		const auto keyFrame = ddWriter::Make(true, false, 0, 1, &l2t2, 0b0101);

		REQUIRE(ParseExact(ddWriter::Make(true, false, 0, 1, &l1t3), &listener, structure));

		for (size_t len = 3; len < keyFrame.size(); ++len)
		{
			INFO("length " << len);

			auto descriptor = ParseExact(keyFrame, &listener, structure, len);

			// 3 bytes are the mandatory fields alone, resolved against L1T3.
			REQUIRE(static_cast<bool>(descriptor) == (len == 3));
			// Still the three L1T3 templates after every cut: the new structure is taken over only
			// once the whole descriptor has been read.
			REQUIRE(structure->templateLayers.size() == 3);
		}

		// The full length is accepted, so it was the missing bytes that made the shorter ones
		// fail.
		auto descriptor = ParseExact(keyFrame, &listener, structure);

		REQUIRE(descriptor);
		REQUIRE(structure->templateLayers.size() == 4);
		// One entry per decode target, 4, not per chain, of which there are 2.
		REQUIRE(descriptor->decodeTargetProtectedByChain.size() == 4);
	}

	SECTION("render resolutions are skipped so the active decode targets that follow are read")
	{
		ddWriter::Structure withResolutions = l1t3;

		withResolutions.renderResolutions = true;

		const std::vector<std::tuple<const ddWriter::Structure*, std::optional<uint32_t>, uint32_t>> cases = {
			{ &l1t3, std::nullopt, 0b111 },
			{ &l1t3, 0b001, 0b001 },
			{ &withResolutions, std::nullopt, 0b111 },
			{ &withResolutions, 0b011, 0b011 },
			{ &withResolutions, 0b000, 0b000 },
		};

		// Without a mask a key frame activates all targets, 0b111 for three. A mask of 0b000 is a
		// value of its own and must not be taken for a missing one.
		for (const auto& [structureSpec, mask, expected] : cases)
		{
			// 99 merely labels the cases without a mask; it can't be a mask of three bits.
			INFO("resolutions " << structureSpec->renderResolutions << ", mask " << mask.value_or(99));

			auto descriptor = ParseExact(ddWriter::Make(true, true, 0, 9, structureSpec, mask), &listener, structure);

			REQUIRE(descriptor);
			REQUIRE(descriptor->isKeyFrame);
			REQUIRE(descriptor->activeDecodeTargetsBitmask == expected);
		}
	}

	SECTION("32 decode targets: full mask, no shift past 31")
	{
		ddWriter::Structure wide;

		// 32 targets fill the whole uint32_t. Shifting a 32-bit 1 by 32 is undefined in C++, so
		// the full mask can't come from a plain (1 << count) - 1.
		wide.decodeTargetCount = 32;
		wide.templates         = { { 0, 0 } };

		auto keyFrame = ParseExact(ddWriter::Make(true, true, 0, 1, &wide), &listener, structure);

		REQUIRE(keyFrame);
		REQUIRE(keyFrame->activeDecodeTargetsBitmask == 0xFFFFFFFFu);

		auto descriptor = ParseExact(ddWriter::Make(true, true, 0, 2), &listener, structure);

		REQUIRE(descriptor);
		REQUIRE(descriptor->UpdateActiveDecodeTargets(0, 0));
		// The single template gives one pair of layers, (0, 0), so just bit 0 is set although 32
		// targets exist.
		REQUIRE(descriptor->activeDecodeTargetsBitmask == 1u);

		// A later descriptor carrying all 32 bits.
		auto masked = ParseExact(ddWriter::Make(false, true, 0, 3, nullptr, 0x80000001u, 32), &listener, structure);

		REQUIRE(masked);
		// The highest and the lowest bit are set, so a mask cut short or shifted at either end
		// would show.
		REQUIRE(masked->activeDecodeTargetsBitmask == 0x80000001u);

		uint8_t len{ 0 };
		const uint8_t* serialized = masked->Serialize(len);

		REQUIRE(len == 8); // 24 + 5 + 32 bits

		auto reparsed = ParseExact(std::vector<uint8_t>(serialized, serialized + len), &listener, structure);

		REQUIRE(reparsed);
		REQUIRE(reparsed->activeDecodeTargetsBitmask == 0x80000001u);
	}

	SECTION("UpdateActiveDecodeTargets sets no bit beyond the decode target count")
	{
		// L2T3 but only 2 decode targets: 6 (spatial, temporal) pairs.
		ddWriter::Structure narrow;

		narrow.decodeTargetCount = 2;
		narrow.templates         = ddWriter::Grid(2, 3);

		REQUIRE(ParseExact(ddWriter::Make(true, true, 0, 1, &narrow), &listener, structure));

		auto descriptor = ParseExact(ddWriter::Make(true, true, 5, 2), &listener, structure);

		REQUIRE(descriptor);
		REQUIRE(descriptor->spatialLayer == 1);
		REQUIRE(descriptor->temporalLayer == 2);
		REQUIRE(descriptor->UpdateActiveDecodeTargets(1, 2));
		// Limits (1, 2) admit all six layer pairs, which would be 0b111111; the count of 2 cuts
		// this to 0b11.
		REQUIRE(descriptor->activeDecodeTargetsBitmask == 0b11u);
		// Parsing alone does not notify the listener; the one call comes from the update.
		REQUIRE(listener.calls == 1);

		auto reparsed = ParseExact(listener.bytes, &listener, structure);

		REQUIRE(reparsed);
		REQUIRE(reparsed->activeDecodeTargetsBitmask == 0b11u);
	}

	SECTION("UpdateActiveDecodeTargets picks decode targets spatial layer first")
	{
		ddWriter::Structure l2t2;

		l2t2.decodeTargetCount = 4;
		l2t2.templates         = ddWriter::Grid(2, 2);

		REQUIRE(ParseExact(ddWriter::Make(true, true, 0, 1, &l2t2), &listener, structure));

		auto descriptor = ParseExact(ddWriter::Make(true, true, 3, 2), &listener, structure);

		REQUIRE(descriptor);

		const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> cases = {
			{ 0, 0, 0b0001 },
			{ 0, 1, 0b0011 },
			{ 1, 0, 0b0101 },
			{ 1, 1, 0b1111 },
		};

		// The bit of a pair is 2 * spatial + temporal. Limits (1, 0) admit (0, 0) and (1, 0), bits
		// 0 and 2, so 0b0101. The same descriptor is used throughout, and bit 1 from the step
		// before is gone: the mask is built afresh from the limits.
		for (const auto& [maxSpatial, maxTemporal, mask] : cases)
		{
			REQUIRE(descriptor->UpdateActiveDecodeTargets(maxSpatial, maxTemporal));

			auto reparsed = ParseExact(listener.bytes, &listener, structure);

			REQUIRE(reparsed);
			REQUIRE(reparsed->activeDecodeTargetsBitmask == mask);
			REQUIRE(reparsed->frameNumber == 2);
		}

		// Limits above the structure are broken invariants of the caller.
		REQUIRE_THROWS_AS(descriptor->UpdateActiveDecodeTargets(2, 0), std::runtime_error);
		// Two layers of each kind mean a highest index of 1, so a limit of 2 throws in either
		// position.
		REQUIRE_THROWS_AS(descriptor->UpdateActiveDecodeTargets(0, 2), std::runtime_error);
	}

	SECTION("key frames are handed on as received and never serialised")
	{
		const auto bytes = ddWriter::Make(true, false, 0, 1, &l1t3, 0b011);
		auto keyFrame    = ParseExact(bytes, &listener, structure);

		REQUIRE(keyFrame);
		REQUIRE(keyFrame->UpdateActiveDecodeTargets(0, 0));
		REQUIRE(listener.calls == 1);
		// The limits (0, 0) did not narrow the mask 0b011 written into the key frame. The input
		// copy inside ParseExact is freed by now, so the descriptor has to hold these bytes
		// itself.
		REQUIRE(listener.bytes == bytes);

		uint8_t len{ 0 };

		REQUIRE_THROWS_AS(keyFrame->Serialize(len), std::runtime_error);
	}

	SECTION("a descriptor outlives and ignores later changes of the stream's structure")
	{
		REQUIRE(ParseExact(ddWriter::Make(true, false, 0, 1, &l1t3), &listener, structure));

		auto descriptor = ParseExact(ddWriter::Make(false, true, 2, 2), &listener, structure);

		REQUIRE(descriptor);
		REQUIRE(descriptor->GetTemporalLayer() == 2);

		// A key frame with a single template replaces the structure.
		ddWriter::Structure l1t1;

		l1t1.templates = { { 0, 0 } };

		// Template index 2, used by the descriptor above, no longer exists in the new structure; a
		// lookup made now would miss.
		REQUIRE(ParseExact(ddWriter::Make(true, false, 0, 3, &l1t1), &listener, structure));
		REQUIRE(structure->templateLayers.size() == 1);

		// Then the stream goes away.
		structure.reset();

		REQUIRE(descriptor->GetTemporalLayer() == 2);
		REQUIRE(descriptor->GetSpatialLayer() == 0);
		REQUIRE(descriptor->UpdateActiveDecodeTargets(0, 1));
		REQUIRE(descriptor->activeDecodeTargetsBitmask == 0b011u);
		// 24 + 5 + 3 bits are exactly 4 bytes: the update still serialises with the three decode
		// targets known when the descriptor was parsed.
		REQUIRE(listener.bytes.size() == 4);
	}
}

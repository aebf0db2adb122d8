// Reads the dependency descriptor header extension and rewrites its active decode targets. Parse()
// reads the mandatory fields, then the extended ones, which may carry a template structure, and
// finally looks up the frame's template to learn its layers. The structure is kept by the caller
// between calls, so each descriptor is understood through what earlier ones left there.
// UpdateActiveDecodeTargets() builds a new bitmask, serialises it into the descriptor's own bit
// stream and hands the bytes to the listener; a key frame's bytes are handed over unchanged.
#define SV_CLASS "RTC::RTP::Codecs::DependencyDescriptor"

#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "Logger.hpp"
#include <string>

namespace RTC::RTP::Codecs
{
	namespace
	{
		// Mask with the low `count` bits set; count may be 32.
		uint32_t LowBitsMask(uint32_t count)
		{
			// Shifting a 32-bit value by 32 is undefined, hence the separate case. A count of 3
			// gives 7, and 0 gives 0.
			return count >= 32u ? 0xFFFFFFFFu : ((uint32_t{ 1 } << count) - 1u);
		}

		// The values 1 and 2 give "1,2"; an empty list gives an empty text.
		std::string JoinValues(const std::vector<uint8_t>& values)
		{
			std::string text;

			for (size_t i = 0; i < values.size(); ++i)
			{
				if (i != 0)
				{
					text += ",";
				}

				text += std::to_string(values[i]);
			}

			return text;
		}
	} // namespace

	/* Class methods. */

	DependencyDescriptor* DependencyDescriptor::Parse(
	  const uint8_t* data,
	  size_t len,
	  Listener* listener,
	  std::unique_ptr<TemplateDependencyStructure>& templateDependencyStructure)
	{
		if (!data || len < MinLength || len > MaxLength)
		{
			return nullptr;
		}

		// Created up front so that the references taken below have an object behind them. It stays
		// with the caller even when this descriptor is refused.
		if (!templateDependencyStructure)
		{
			templateDependencyStructure = std::make_unique<TemplateDependencyStructure>();
		}

		auto descriptor = std::make_unique<DependencyDescriptor>(data, len, listener);
		// A structure carried by this descriptor, read aside: it replaces the
		// stream's one only when the whole descriptor reads well.
		std::unique_ptr<TemplateDependencyStructure> carried;

		if (!descriptor->ReadMandatoryDescriptorFields())
		{
			return nullptr;
		}

		// At minimum length there are no extended fields, and the stream's structure alone
		// describes the frame.
		if (len > MinLength && !descriptor->ReadExtendedDescriptorFields(*templateDependencyStructure, carried))
		{
			return nullptr;
		}

		// A carried structure already applies to the frame that brings it, so the template is
		// looked up there and not in the one about to be replaced.
		if (!descriptor->ReadFrameDependencyDefinition(carried ? *carried : *templateDependencyStructure))
		{
			return nullptr;
		}

		if (carried)
		{
			// Copied before the move. The descriptor keeps its own structure for Dump(), while the
			// stream's one may be replaced by a later key frame.
			descriptor->carriedStructure = std::make_unique<TemplateDependencyStructure>(*carried);
			templateDependencyStructure  = std::move(carried);
		}

		return descriptor.release();
	}

	/* Instance methods. */

	DependencyDescriptor::DependencyDescriptor(const uint8_t* data, size_t len, Listener* listener)
	  : listener(listener), bitStream(data, len)
	{
	}

	DependencyDescriptor::~DependencyDescriptor() = default;

	// Both limits are inclusive layer indexes. The new bytes are not returned but handed to the
	// listener; without one, only the descriptor itself changes.
	bool DependencyDescriptor::UpdateActiveDecodeTargets(
	  uint32_t maxSpatialLayer, uint32_t maxTemporalLayer)
	{
		// A key frame carries its structure, which is never re-serialised: the
		// received bytes stay as they are.
		if (this->isKeyFrame)
		{
			// The listener may by now be another packet than the one the bytes were read from, so
			// it is told even though nothing changed.
			if (this->listener)
			{
				this->listener->OnDependencyDescriptorUpdated(
				  this->bitStream.GetData(), this->bitStream.GetLength());
			}

			return true;
		}

		const uint32_t availableSpatialLayers  = this->availableSpatialLayers;
		const uint32_t availableTemporalLayers = this->availableTemporalLayers;

		// Equality is allowed because both sides are highest indexes, not counts.
		SV_ASSERT(
		  maxSpatialLayer <= availableSpatialLayers,
		  "maxSpatialLayer must be less than or equal to availableSpatialLayers");
		SV_ASSERT(
		  maxTemporalLayer <= availableTemporalLayers,
		  "maxTemporalLayer must be less than or equal to availableTemporalLayers");

		// Decode targets are taken to be ordered spatial layer first, with
		// one per temporal layer. Bits beyond the decode target count (which
		// is at most 32) do not exist on the wire and are never set.
		uint32_t mask{ 0u };
		// Advances for temporal layers left out as well, so that each spatial layer keeps its own
		// run of bits. With 9 decode targets, temporal layers 0 to 2 and limits of spatial 1 and
		// temporal 0, bits 0 and 3 are set: mask 9.
		uint32_t bitIndex{ 0u };

		for (uint32_t spatialLayer = 0; spatialLayer <= maxSpatialLayer; ++spatialLayer)
		{
			for (uint32_t temporalLayer = 0; temporalLayer <= availableTemporalLayers; ++temporalLayer)
			{
				// The first test also keeps the shift below 32.
				if (bitIndex < this->decodeTargetCount && temporalLayer <= maxTemporalLayer)
				{
					mask |= uint32_t{ 1 } << bitIndex;
				}

				++bitIndex;
			}
		}

		// Must be stored before Serialize(), which takes the mask from this member.
		this->activeDecodeTargetsBitmask = mask;

		uint8_t len{ 0u };
		// The bytes belong to the bit stream, and the next Serialize() writes over them.
		const uint8_t* data = Serialize(len);

		if (this->listener)
		{
			this->listener->OnDependencyDescriptorUpdated(data, len);
		}

		return true;
	}

	const uint8_t* DependencyDescriptor::Serialize(uint8_t& len)
	{
		// The writer puts out no template structure, so a key frame would lose the one it carries.
		SV_ASSERT(!this->isKeyFrame, "serialization of key frames is not supported");

		// The length below is taken from the offset, so writing has to start at the first bit.
		this->bitStream.Reset();

		WriteMandatoryDescriptorFields();
		WriteExtendedDescriptorFields();

		// Rounds up to whole bytes: 24 mandatory bits, 5 extended bits and 9 decode targets make
		// 38 bits, so 5 bytes.
		len = static_cast<uint8_t>((this->bitStream.GetOffset() + 7u) / 8u);

		return this->bitStream.GetData();
	}

	void DependencyDescriptor::Dump(int indentation) const
	{
		SV_DUMP("%*s<DependencyDescriptor>", indentation * 2, "");
		SV_DUMP("%*s  startOfFrame: %s", indentation * 2, "", this->startOfFrame ? "true" : "false");
		SV_DUMP("%*s  endOfFrame: %s", indentation * 2, "", this->endOfFrame ? "true" : "false");
		SV_DUMP(
		  "%*s  frameDependencyTemplateId: %u", indentation * 2, "", this->frameDependencyTemplateId);
		SV_DUMP("%*s  frameNumber: %u", indentation * 2, "", this->frameNumber);
		SV_DUMP("%*s  templateId: %u", indentation * 2, "", this->templateId);
		SV_DUMP("%*s  spatialLayer: %u", indentation * 2, "", this->spatialLayer);
		SV_DUMP("%*s  temporalLayer: %u", indentation * 2, "", this->temporalLayer);

		// The flag is set while the structure is being read, the copy only once the whole
		// descriptor has read well.
		if (this->isKeyFrame && this->carriedStructure)
		{
			const auto& structure = *this->carriedStructure;

			SV_DUMP("%*s  <TemplateDependencyStructure>", indentation * 2, "");
			SV_DUMP("%*s    spatialLayers: %u", indentation * 2, "", structure.spatialLayers);
			SV_DUMP("%*s    temporalLayers: %u", indentation * 2, "", structure.temporalLayers);
			SV_DUMP("%*s    templateIdOffset: %u", indentation * 2, "", structure.templateIdOffset);
			SV_DUMP("%*s    decodeTargetCount: %u", indentation * 2, "", structure.decodeTargetCount);
			SV_DUMP("%*s    <TemplateLayers>", indentation * 2, "");

			for (const auto& frameTemplate : structure.templateLayers)
			{
				std::string dtis;

				for (const auto dti : frameTemplate.decodeTargetIndications)
				{
					// Indications are 2-bit values; the mask keeps the index within 0 to 3.
					dtis += dtiToString[static_cast<uint8_t>(dti) & 0x03];
				}

				SV_DUMP("%*s      <FrameDependencyTemplate>", indentation * 2, "");
				SV_DUMP("%*s        spatialLayerId: %u", indentation * 2, "", frameTemplate.spatialLayer);
				SV_DUMP("%*s        temporalLayerId: %u", indentation * 2, "", frameTemplate.temporalLayer);
				SV_DUMP("%*s        decodeTargetIndications: %s", indentation * 2, "", dtis.c_str());
				SV_DUMP(
				  "%*s        frameDiffs: %s",
				  indentation * 2,
				  "",
				  JoinValues(frameTemplate.frameDiffs).c_str());
				SV_DUMP(
				  "%*s        frameDiffChains: %s",
				  indentation * 2,
				  "",
				  JoinValues(frameTemplate.frameDiffChains).c_str());
				SV_DUMP("%*s      </FrameDependencyTemplate>", indentation * 2, "");
			}

			SV_DUMP("%*s    </TemplateLayers>", indentation * 2, "");
			SV_DUMP("%*s  </TemplateDependencyStructure>", indentation * 2, "");
		}

		if (this->activeDecodeTargetsBitmask.has_value())
		{
			// 32 digits and the terminator.
			char bits[33];

			for (int i = 0; i < 32; ++i)
			{
				// Highest bit first, so decode target 0 is the rightmost digit: a mask of 5 ends
				// in 101.
				bits[i] = ((*this->activeDecodeTargetsBitmask >> (31 - i)) & 1u) ? '1' : '0';
			}

			bits[32] = '\0';

			SV_DUMP("%*s  activeDecodeTargetsBitmask: %s", indentation * 2, "", bits);
		}

		SV_DUMP("%*s</DependencyDescriptor>", indentation * 2, "");
	}

	bool DependencyDescriptor::ReadMandatoryDescriptorFields()
	{
		// The reads below take 1 + 1 + 6 + 16 bits.
		if (this->bitStream.GetLeftBits() < 24u)
		{
			return false;
		}

		this->startOfFrame              = this->bitStream.GetBit() == 1u;
		this->endOfFrame                = this->bitStream.GetBit() == 1u;
		this->frameDependencyTemplateId = static_cast<uint8_t>(this->bitStream.GetBits(6));
		this->frameNumber               = static_cast<uint16_t>(this->bitStream.GetBits(16));

		return true;
	}

	bool DependencyDescriptor::ReadExtendedDescriptorFields(
	  const TemplateDependencyStructure& currentStructure,
	  std::unique_ptr<TemplateDependencyStructure>& carried)
	{
		// Two presence flags and three more flag bits.
		if (this->bitStream.GetLeftBits() < 5u)
		{
			return false;
		}

		const bool templateDependencyStructurePresent = this->bitStream.GetBit() == 1u;
		const bool activeDecodeTargetsPresent         = this->bitStream.GetBit() == 1u;

		// Custom decode target indications, frame diffs and chains: not used.
		this->bitStream.SkipBits(3);

		if (templateDependencyStructurePresent)
		{
			carried = std::make_unique<TemplateDependencyStructure>();

			if (!ReadTemplateDependencyStructure(*carried))
			{
				return false;
			}

			this->isKeyFrame                 = true;
			// A new structure starts with all its decode targets active: 9 targets give 0x1FF. A
			// bitmask that follows in the same descriptor replaces this value.
			this->activeDecodeTargetsBitmask = LowBitsMask(carried->decodeTargetCount);
		}

		if (activeDecodeTargetsPresent)
		{
			// The width of the bitmask is not on the wire but follows from the structure. One just
			// read goes before the stream's, whose count may differ and would make the read stop
			// at the wrong bit.
			const uint8_t decodeTargetCount =
			  carried ? carried->decodeTargetCount : currentStructure.decodeTargetCount;

			if (this->bitStream.GetLeftBits() < decodeTargetCount)
			{
				return false;
			}

			this->activeDecodeTargetsBitmask =
			  this->bitStream.GetBits(decodeTargetCount) & LowBitsMask(decodeTargetCount);
		}

		return true;
	}

	bool DependencyDescriptor::ReadTemplateDependencyStructure(TemplateDependencyStructure& structure)
	{
		if (this->bitStream.GetLeftBits() < 11u)
		{
			return false;
		}

		structure.templateIdOffset  = static_cast<uint8_t>(this->bitStream.GetBits(6));
		// The wire holds the count minus one, so 5 bits cover 1 to 32.
		structure.decodeTargetCount = static_cast<uint8_t>(this->bitStream.GetBits(5) + 1u);

		// The parts follow each other on the wire in this order, and the first failure stops the
		// chain. The layers must come first, because the next three steps walk the templates they
		// create.
		return ReadTemplateLayers(structure) && ReadTemplateDecodeTargetIndications(structure) &&
		       ReadTemplateFrameDiffs(structure) && ReadTemplateFrameDiffChains(structure) &&
		       ReadRenderResolutions(structure);
	}

	// Stores each template, then reads a 2-bit code for the next one: 0 keeps both layers, 1 goes
	// to the next temporal layer, 2 goes to the next spatial layer with temporal 0, and 3 ends the
	// list. Codes 1, 2, 3 give the spatial and temporal pairs 0/0, 0/1 and 1/0.
	bool DependencyDescriptor::ReadTemplateLayers(TemplateDependencyStructure& structure)
	{
		uint32_t spatialLayer{ 0u };
		uint32_t temporalLayer{ 0u };
		uint32_t maxTemporalLayer{ 0u };

		structure.templateLayers.clear();

		while (true)
		{
			// Template ids are 6 bits: more templates could never be referred to.
			if (structure.templateLayers.size() >= MaxTemplates)
			{
				return false;
			}

			FrameDependencyTemplate frameTemplate;

			frameTemplate.spatialLayer  = spatialLayer;
			frameTemplate.temporalLayer = temporalLayer;

			structure.templateLayers.push_back(std::move(frameTemplate));

			if (this->bitStream.GetLeftBits() < 2u)
			{
				return false;
			}

			const uint32_t nextLayerIdc = this->bitStream.GetBits(2);

			if (nextLayerIdc == 3u)
			{
				break;
			}
			else if (nextLayerIdc == 1u)
			{
				++temporalLayer;

				if (temporalLayer >= MaxTemporalLayers)
				{
					return false;
				}

				// Tracked apart, because temporalLayer falls back to 0 with every new spatial
				// layer.
				if (temporalLayer > maxTemporalLayer)
				{
					maxTemporalLayer = temporalLayer;
				}
			}
			else if (nextLayerIdc == 2u)
			{
				++spatialLayer;
				temporalLayer = 0u;

				if (spatialLayer >= MaxSpatialLayers)
				{
					return false;
				}
			}
		}

		// Both fields hold the highest index: layers 0 to 2 are stored as 2.
		structure.spatialLayers  = spatialLayer;
		structure.temporalLayers = maxTemporalLayer;

		return true;
	}

	bool DependencyDescriptor::ReadTemplateDecodeTargetIndications(
	  TemplateDependencyStructure& structure)
	{
		// One 2-bit value per template and decode target: 3 templates with 9 targets take 54 bits.
		for (auto& frameTemplate : structure.templateLayers)
		{
			frameTemplate.decodeTargetIndications.reserve(structure.decodeTargetCount);

			for (uint8_t i = 0; i < structure.decodeTargetCount; ++i)
			{
				if (this->bitStream.GetLeftBits() < 2u)
				{
					return false;
				}

				frameTemplate.decodeTargetIndications.push_back(
				  static_cast<DecodeTargetIndication>(this->bitStream.GetBits(2)));
			}
		}

		return true;
	}

	bool DependencyDescriptor::ReadTemplateFrameDiffs(TemplateDependencyStructure& structure)
	{
		for (auto& frameTemplate : structure.templateLayers)
		{
			if (this->bitStream.GetLeftBits() < 1u)
			{
				return false;
			}

			// The list has no count; a flag before each diff tells whether one follows. A first
			// flag of 0 leaves the list empty.
			bool frameDiffFollows = this->bitStream.GetBit() == 1u;

			while (frameDiffFollows)
			{
				// The diff and the next follows flag.
				if (this->bitStream.GetLeftBits() < 5u)
				{
					return false;
				}

				// The wire holds the diff minus one, so 4 bits cover 1 to 16.
				frameTemplate.frameDiffs.push_back(static_cast<uint8_t>(this->bitStream.GetBits(4) + 1u));

				frameDiffFollows = this->bitStream.GetBit() == 1u;
			}
		}

		return true;
	}

	bool DependencyDescriptor::ReadTemplateFrameDiffChains(TemplateDependencyStructure& structure)
	{
		// This coding holds values below its argument, so the added one lets there be as many
		// chains as decode targets.
		const auto chainCount = this->bitStream.ReadNs(structure.decodeTargetCount + 1u);

		if (!chainCount.has_value())
		{
			return false;
		}

		// Without chains, neither of the two lists below is on the wire.
		if (*chainCount == 0u)
		{
			return true;
		}

		this->decodeTargetProtectedByChain.reserve(structure.decodeTargetCount);

		for (uint8_t i = 0; i < structure.decodeTargetCount; ++i)
		{
			// The index of the chain that protects this decode target, coded in as few bits as the
			// chain count allows.
			const auto chain = this->bitStream.ReadNs(*chainCount);

			if (!chain.has_value())
			{
				return false;
			}

			this->decodeTargetProtectedByChain.push_back(static_cast<uint8_t>(*chain));
		}

		for (auto& frameTemplate : structure.templateLayers)
		{
			frameTemplate.frameDiffChains.reserve(*chainCount);

			for (uint32_t i = 0; i < *chainCount; ++i)
			{
				if (this->bitStream.GetLeftBits() < 4u)
				{
					return false;
				}

				// Stored as read, without the added one that frame diffs get.
				frameTemplate.frameDiffChains.push_back(static_cast<uint8_t>(this->bitStream.GetBits(4)));
			}
		}

		return true;
	}

	bool DependencyDescriptor::ReadRenderResolutions(const TemplateDependencyStructure& structure)
	{
		// The flag closes the structure. Tolerate a structure that ends right
		// before it (nothing can follow then anyway).
		if (this->bitStream.GetLeftBits() < 1u)
		{
			return true;
		}

		const bool renderResolutionsPresent = this->bitStream.GetBit() == 1u;

		if (!renderResolutionsPresent)
		{
			return true;
		}

		// A 16-bit width minus one and a 16-bit height minus one per spatial
		// layer. Only skipped, but they must be read past so that the active
		// decode targets bitmask that may follow is found.
		const uint32_t bits = (structure.spatialLayers + 1u) * 32u;

		// A highest spatial layer of 2 means three resolutions, so 96 bits.
		if (this->bitStream.GetLeftBits() < bits)
		{
			return false;
		}

		this->bitStream.SkipBits(bits);

		return true;
	}

	bool DependencyDescriptor::ReadFrameDependencyDefinition(const TemplateDependencyStructure& structure)
	{
		// Template ids count on from the structure's offset and wrap at 64: id 2 with offset 60 is
		// index 6.
		const auto templateIndex =
		  static_cast<uint8_t>((this->frameDependencyTemplateId + 64u - structure.templateIdOffset) % 64u);

		// Also refuses a short descriptor before any key frame of the stream.
		if (templateIndex >= structure.templateLayers.size())
		{
			return false;
		}

		const auto& frameTemplate = structure.templateLayers[templateIndex];

		this->templateId              = templateIndex;
		this->spatialLayer            = static_cast<uint8_t>(frameTemplate.spatialLayer);
		this->temporalLayer           = static_cast<uint8_t>(frameTemplate.temporalLayer);
		// Kept in the descriptor because UpdateActiveDecodeTargets() runs later, when the stream's
		// structure may already be another one.
		this->availableSpatialLayers  = structure.spatialLayers;
		this->availableTemporalLayers = structure.temporalLayers;
		this->decodeTargetCount       = structure.decodeTargetCount;
		this->templateIdOffset        = structure.templateIdOffset;

		return true;
	}

	// Field order and widths must match ReadMandatoryDescriptorFields().
	void DependencyDescriptor::WriteMandatoryDescriptorFields()
	{
		this->bitStream.PutBit(this->startOfFrame ? 1u : 0u);
		this->bitStream.PutBit(this->endOfFrame ? 1u : 0u);
		this->bitStream.PutBits(6, this->frameDependencyTemplateId);
		this->bitStream.PutBits(16, this->frameNumber);
	}

	void DependencyDescriptor::WriteExtendedDescriptorFields()
	{
		// No structure, and no custom decode target indications, frame diffs
		// or chains.
		this->bitStream.PutBit(0u);
		// Has to agree with the write below: a reader takes the bitmask from the stream only when
		// this flag is set.
		this->bitStream.PutBit(this->activeDecodeTargetsBitmask.has_value() ? 1u : 0u);
		this->bitStream.PutBits(3, 0u);

		if (this->activeDecodeTargetsBitmask.has_value())
		{
			// Exactly decodeTargetCount bits, since a reader knows the width only from the
			// structure it got earlier.
			this->bitStream.PutBits(
			  this->decodeTargetCount, *this->activeDecodeTargetsBitmask & LowBitsMask(this->decodeTargetCount));
		}
	}
} // namespace RTC::RTP::Codecs

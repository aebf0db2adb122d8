#ifndef SV_RTC_RTP_CODECS_DEPENDENCY_DESCRIPTOR_HPP
#define SV_RTC_RTP_CODECS_DEPENDENCY_DESCRIPTOR_HPP

#include "RTC/RTP/Codecs/DependencyDescriptorListener.hpp"
#include "Utils/BitStream.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace RTC::RTP::Codecs
{
	// 2-bit decode target indication of a frame dependency template.
	enum class DecodeTargetIndication : uint8_t
	{
		NOT_PRESENT = 0,
		DISCARDABLE = 1,
		SWITCH      = 2,
		REQUIRED    = 3
	};

	// One frame dependency template of a template dependency structure.
	struct FrameDependencyTemplate
	{
		uint32_t spatialLayer{ 0u };
		uint32_t temporalLayer{ 0u };
		// One per decode target.
		std::vector<DecodeTargetIndication> decodeTargetIndications;
		// Each 1 to 16.
		std::vector<uint8_t> frameDiffs;
		// One per chain, each 0 to 15.
		std::vector<uint8_t> frameDiffChains;
	};

	// The template dependency structure of a received stream: carried by key
	// frames only and used to interpret the short descriptors of the frames
	// that follow. One per stream, owned by the receive stream. Declared at
	// namespace level (and aliased inside DependencyDescriptor) so that it can
	// be forward-declared.
	class TemplateDependencyStructure
	{
	public:
		// Highest spatial id of the templates (0 for a single spatial layer).
		uint32_t spatialLayers{ 0u };
		// Highest temporal id of the templates.
		uint32_t temporalLayers{ 0u };
		uint8_t templateIdOffset{ 0u };
		// 1 to 32 once a structure was read, 0 before.
		uint8_t decodeTargetCount{ 0u };
		std::vector<FrameDependencyTemplate> templateLayers;
	};

	// Reader and writer of the dependency descriptor RTP header extension
	// (the one defined with the AV1 RTP payload format).
	//
	// A descriptor does not point into the stream's template structure: a
	// later key frame replaces that structure and the stream may be gone while
	// the packet holding this descriptor still waits in a retransmission
	// buffer. It copies, at parse time, the few values of the structure it
	// needs.
	class DependencyDescriptor
	{
	public:
		using Listener                    = DependencyDescriptorListener;
		using DecodeTargetIndication      = Codecs::DecodeTargetIndication;
		using FrameDependencyTemplate     = Codecs::FrameDependencyTemplate;
		using TemplateDependencyStructure = Codecs::TemplateDependencyStructure;

	public:
		// Limits of the AV1 dependency descriptor: a structure holds at most 64
		// templates (template ids are 6 bits), 4 spatial and 8 temporal
		// layers, and at most 32 decode targets.
		static constexpr size_t MaxTemplates{ 64u };
		static constexpr uint32_t MaxSpatialLayers{ 4u };
		static constexpr uint32_t MaxTemporalLayers{ 8u };
		static constexpr uint8_t MaxDecodeTargets{ 32u };
		static constexpr size_t MinLength{ 3u };
		static constexpr size_t MaxLength{ Utils::BitStream::MaxLength };

		// Letters of the decode target indications in dumps.
		static constexpr std::array<const char*, 4> dtiToString{ "-", "D", "S", "R" };

	public:
		// A new descriptor owned by the caller, or null. Creates an empty
		// structure in `templateDependencyStructure` when it holds none; a
		// descriptor that carries a structure replaces the held one, once the
		// whole descriptor was read.
		static DependencyDescriptor* Parse(
		  const uint8_t* data,
		  size_t len,
		  Listener* listener,
		  std::unique_ptr<TemplateDependencyStructure>& templateDependencyStructure);

	public:
		DependencyDescriptor(const uint8_t* data, size_t len, Listener* listener);
		~DependencyDescriptor();

	public:
		uint8_t GetSpatialLayer() const
		{
			return this->spatialLayer;
		}
		uint8_t GetTemporalLayer() const
		{
			return this->temporalLayer;
		}
		void UpdateListener(Listener* listener)
		{
			this->listener = listener;
		}
		// Limits the active decode targets to the given layers, re-serialises
		// and hands the bytes to the listener. Key frames are never
		// re-serialised: the listener gets the received bytes.
		bool UpdateActiveDecodeTargets(uint32_t maxSpatialLayer, uint32_t maxTemporalLayer);
		// Bytes of the re-serialised descriptor (held by the descriptor) and
		// their count in `len`.
		const uint8_t* Serialize(uint8_t& len);
		void Dump(int indentation = 0) const;
		// Highest spatial and temporal id of the structure this descriptor was
		// read against.
		uint32_t GetAvailableSpatialLayers() const
		{
			return this->availableSpatialLayers;
		}
		uint32_t GetAvailableTemporalLayers() const
		{
			return this->availableTemporalLayers;
		}
		uint8_t GetDecodeTargetCount() const
		{
			return this->decodeTargetCount;
		}
		// The structure this descriptor carried (key frames only), else null.
		const TemplateDependencyStructure* GetCarriedTemplateDependencyStructure() const
		{
			return this->carriedStructure.get();
		}

	private:
		bool ReadMandatoryDescriptorFields();
		bool ReadExtendedDescriptorFields(
		  const TemplateDependencyStructure& currentStructure,
		  std::unique_ptr<TemplateDependencyStructure>& carried);
		bool ReadTemplateDependencyStructure(TemplateDependencyStructure& structure);
		bool ReadTemplateLayers(TemplateDependencyStructure& structure);
		bool ReadTemplateDecodeTargetIndications(TemplateDependencyStructure& structure);
		bool ReadTemplateFrameDiffs(TemplateDependencyStructure& structure);
		bool ReadTemplateFrameDiffChains(TemplateDependencyStructure& structure);
		bool ReadRenderResolutions(const TemplateDependencyStructure& structure);
		bool ReadFrameDependencyDefinition(const TemplateDependencyStructure& structure);
		void WriteMandatoryDescriptorFields();
		void WriteExtendedDescriptorFields();

	public:
		bool startOfFrame{ false };
		bool endOfFrame{ false };
		// 6-bit template id as sent.
		uint8_t frameDependencyTemplateId{ 0u };
		uint16_t frameNumber{ 0u };
		// Index into the structure's templates.
		uint8_t templateId{ 0u };
		// Per decode target, the chain protecting it (read with a structure).
		std::vector<uint8_t> decodeTargetProtectedByChain;
		// Bit i for decode target i.
		std::optional<uint32_t> activeDecodeTargetsBitmask;
		uint8_t temporalLayer{ 0u };
		uint8_t spatialLayer{ 0u };
		// The descriptor carried a template dependency structure.
		bool isKeyFrame{ false };

	private:
		Listener* listener{ nullptr };
		// Values copied from the structure this descriptor was read against.
		uint32_t availableSpatialLayers{ 0u };
		uint32_t availableTemporalLayers{ 0u };
		uint8_t decodeTargetCount{ 0u };
		uint8_t templateIdOffset{ 0u };
		// Key frames: the structure they carried (for dumps).
		std::unique_ptr<TemplateDependencyStructure> carriedStructure;
		// Copy of the extension bytes; also the buffer Serialize() writes into.
		Utils::BitStream bitStream;
	};
} // namespace RTC::RTP::Codecs

#endif

#ifndef SV_TEST_RTC_RTP_CODECS_DEPENDENCY_DESCRIPTOR_WRITER_HPP
#define SV_TEST_RTC_RTP_CODECS_DEPENDENCY_DESCRIPTOR_WRITER_HPP

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Builds dependency descriptor extension bytes bit by bit, independently of
// the parser under check, so that checks can describe a descriptor by its
// fields instead of hand-packed hexadecimal.
namespace ddWriter
{
	class BitWriter
	{
	public:
		void Put(uint32_t count, uint32_t value)
		{
			for (uint32_t i = 0; i < count; ++i)
			{
				const uint32_t bit = (value >> (count - 1 - i)) & 1u;

				if (this->bitCount % 8 == 0)
				{
					this->bytes.push_back(0);
				}

				if (bit)
				{
					this->bytes.back() |= static_cast<uint8_t>(0x80u >> (this->bitCount % 8));
				}

				++this->bitCount;
			}
		}
		// AV1 ns(n).
		void PutNs(uint32_t n, uint32_t value)
		{
			const auto w = static_cast<uint32_t>(std::bit_width(n));
			const auto m = static_cast<uint32_t>((uint64_t{ 1 } << w) - n);

			if (value < m)
			{
				Put(w - 1, value);
			}
			else
			{
				// value = 2v - m + b
				Put(w - 1, (value + m) >> 1);
				Put(1, (value + m) & 1u);
			}
		}
		std::vector<uint8_t> bytes;
		size_t bitCount{ 0 };
	};

	struct Structure
	{
		uint8_t templateIdOffset{ 0 };
		uint8_t decodeTargetCount{ 1 };
		// (spatial, temporal) of each template, in the order of the wire:
		// the same ids, the next temporal id, or the next spatial id at 0.
		std::vector<std::pair<uint32_t, uint32_t>> templates;
		// Decode target indication written for every template and target.
		uint8_t dti{ 2 };
		// 0: no chains; otherwise each template gets chain diffs of 1.
		uint32_t chainCount{ 0 };
		// Render resolution (width, height) of every spatial layer.
		bool renderResolutions{ false };
	};

	// A whole descriptor. The extended fields are written when a structure
	// or a bitmask is given, or when `extended` is set.
	inline std::vector<uint8_t> Make(
	  bool startOfFrame,
	  bool endOfFrame,
	  uint8_t templateId,
	  uint16_t frameNumber,
	  const Structure* structure                   = nullptr,
	  std::optional<uint32_t> activeDecodeTargets = std::nullopt,
	  uint8_t activeDecodeTargetCount             = 0,
	  bool extended                                = false)
	{
		BitWriter writer;

		writer.Put(1, startOfFrame);
		writer.Put(1, endOfFrame);
		writer.Put(6, templateId);
		writer.Put(16, frameNumber);

		if (!structure && !activeDecodeTargets && !extended)
		{
			return writer.bytes;
		}

		writer.Put(1, structure != nullptr);
		writer.Put(1, activeDecodeTargets.has_value());
		writer.Put(3, 0);

		uint8_t decodeTargetCount = structure ? structure->decodeTargetCount : 0;

		if (structure)
		{
			writer.Put(6, structure->templateIdOffset);
			writer.Put(5, structure->decodeTargetCount - 1u);

			const auto& templates = structure->templates;
			uint32_t maxSpatial{ 0 };

			for (size_t i = 0; i < templates.size(); ++i)
			{
				maxSpatial = std::max(maxSpatial, templates[i].first);

				if (i + 1 == templates.size())
				{
					writer.Put(2, 3);
				}
				else if (templates[i + 1] == templates[i])
				{
					writer.Put(2, 0);
				}
				else if (templates[i + 1].first == templates[i].first)
				{
					writer.Put(2, 1);
				}
				else
				{
					writer.Put(2, 2);
				}
			}

			for (size_t i = 0; i < templates.size(); ++i)
			{
				for (uint8_t dt = 0; dt < structure->decodeTargetCount; ++dt)
				{
					writer.Put(2, structure->dti);
				}
			}

			// Frame diffs: none for the first template, one diff of 1 for the
			// others.
			for (size_t i = 0; i < templates.size(); ++i)
			{
				if (i != 0)
				{
					writer.Put(1, 1);
					writer.Put(4, 0);
				}

				writer.Put(1, 0);
			}

			writer.PutNs(structure->decodeTargetCount + 1u, structure->chainCount);

			if (structure->chainCount != 0)
			{
				for (uint8_t dt = 0; dt < structure->decodeTargetCount; ++dt)
				{
					writer.PutNs(structure->chainCount, 0);
				}

				for (size_t i = 0; i < templates.size(); ++i)
				{
					for (uint32_t c = 0; c < structure->chainCount; ++c)
					{
						writer.Put(4, 1);
					}
				}
			}

			writer.Put(1, structure->renderResolutions);

			if (structure->renderResolutions)
			{
				for (uint32_t s = 0; s <= maxSpatial; ++s)
				{
					writer.Put(16, 1280 - 1);
					writer.Put(16, 720 - 1);
				}
			}
		}

		if (activeDecodeTargets)
		{
			// Without a structure here, the caller gives the stream's count.
			const uint8_t count = activeDecodeTargetCount != 0 ? activeDecodeTargetCount : decodeTargetCount;

			writer.Put(count, *activeDecodeTargets);
		}

		return writer.bytes;
	}

	// Templates of an L<spatial>T<temporal> structure: every temporal layer of
	// every spatial layer, one template each.
	inline std::vector<std::pair<uint32_t, uint32_t>> Grid(uint32_t spatialLayers, uint32_t temporalLayers)
	{
		std::vector<std::pair<uint32_t, uint32_t>> templates;

		for (uint32_t s = 0; s < spatialLayers; ++s)
		{
			for (uint32_t t = 0; t < temporalLayers; ++t)
			{
				templates.emplace_back(s, t);
			}
		}

		return templates;
	}
} // namespace ddWriter

#endif

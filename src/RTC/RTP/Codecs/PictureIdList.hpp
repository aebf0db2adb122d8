#ifndef SV_RTC_RTP_CODECS_PICTURE_ID_LIST_HPP
#define SV_RTC_RTP_CODECS_PICTURE_ID_LIST_HPP

#include "RTC/SeqManager.hpp"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace RTC::RTP::Codecs
{
	// History of layer changes by 15-bit picture id, oldest first: at which
	// picture id a layer became current. Keeps only the entries of roughly the
	// last 1000 picture ids.
	class PictureIdList
	{
	public:
		static constexpr uint16_t MaxPictureIdDistance{ 1000u };

	public:
		void Push(uint16_t pictureId, int16_t layer)
		{
			while (!this->list.empty())
			{
				const uint16_t oldest = this->list.front().first;
				const uint16_t distance =
				  pictureId > oldest ? static_cast<uint16_t>(pictureId - oldest)
				                     : static_cast<uint16_t>(pictureId + 0x7FFF - oldest);

				if (distance <= MaxPictureIdDistance)
				{
					break;
				}

				this->list.pop_front();
			}

			this->list.emplace_back(pictureId, layer);
		}
		// Layer in effect for the given picture id, `currentLayer` when the
		// history does not tell.
		int16_t GetLayer(uint16_t pictureId, int16_t currentLayer) const
		{
			if (this->list.size() < 2)
			{
				return currentLayer;
			}

			for (size_t i = 1; i < this->list.size(); ++i)
			{
				if (RTC::SeqManager<uint16_t, 15>::IsSeqHigherThan(this->list[i].first, pictureId))
				{
					const int16_t layer = this->list[i - 1].second;

					return layer < 0 ? currentLayer : layer;
				}
			}

			return currentLayer;
		}
		size_t GetSize() const
		{
			return this->list.size();
		}
		void Clear()
		{
			this->list.clear();
		}

	private:
		std::deque<std::pair<uint16_t, int16_t>> list;
	};
} // namespace RTC::RTP::Codecs

#endif

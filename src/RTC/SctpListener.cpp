// Keeps a lookup from SCTP stream id to data producer in which an id leads to at most one
// producer. Binding refuses an id already in use, lookup answers with the stored pointer or null,
// and the dump calls into each bound producer. Since only raw pointers are held, a producer must
// be unbound before it is destroyed.
#define SV_CLASS "RTC::SctpListener"

#include "RTC/SctpListener.hpp"
#include "Logger.hpp"
#include "RTC/DataProducer.hpp"
#include "SolvarienError.hpp"
#include <vector>

namespace RTC
{
	/* Instance methods. */

	void SctpListener::AddDataProducer(RTC::DataProducer* dataProducer)
	{
		const uint16_t streamId = dataProducer->GetSctpStreamParameters().streamId;

		// Checked first because the assignment below would silently replace the current holder.
		if (this->streamIdTable.contains(streamId))
		{
			SV_THROW_ERROR("streamId already exists in SCTP listener [streamId:%u]", unsigned{ streamId });
		}

		this->streamIdTable[streamId] = dataProducer;
	}

	void SctpListener::RemoveDataProducer(RTC::DataProducer* dataProducer)
	{
		// An erase moves the last entry into the erased one's place, which is
		// then looked at again.
		for (auto it = this->streamIdTable.begin(); it != this->streamIdTable.end();)
		{
			if (it->second == dataProducer)
			{
				it = this->streamIdTable.erase(it);
			}
			else
			{
				++it;
			}
		}
	}

	RTC::DataProducer* SctpListener::GetDataProducer(uint16_t streamId) const
	{
		const auto it = this->streamIdTable.find(streamId);

		return it == this->streamIdTable.end() ? nullptr : it->second;
	}

	flatbuffers::Offset<FBS::Transport::SctpListener> SctpListener::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		std::vector<flatbuffers::Offset<FBS::Common::Uint16String>> streamIdTable;

		streamIdTable.reserve(this->streamIdTable.size());

		for (const auto& [streamId, dataProducer] : this->streamIdTable)
		{
			// Finished before the enclosing table is started, as FlatBuffers forbids nested
			// construction.
			streamIdTable.emplace_back(
			  FBS::Common::CreateUint16StringDirect(builder, streamId, dataProducer->GetId().c_str()));
		}

		return FBS::Transport::CreateSctpListenerDirect(builder, &streamIdTable);
	}
} // namespace RTC

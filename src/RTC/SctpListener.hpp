#ifndef SV_RTC_SCTP_LISTENER_HPP
#define SV_RTC_SCTP_LISTENER_HPP

#include "FBS/transport_generated.h"
#include "Utils/DenseHashMap.hpp"
#include <cstdint>

namespace RTC
{
	// Forward declaration.
	class DataProducer;

	// The data producer of each SCTP stream id of a transport. Only data
	// producers of the SCTP type are bound; they are not owned.
	class SctpListener
	{
	public:
		// Binds the data producer under the stream id of its SCTP stream
		// parameters. Throws SolvarienError, changing nothing, when the stream
		// id is taken.
		void AddDataProducer(RTC::DataProducer* dataProducer);
		// Unbinds every entry of this data producer (by identity); no error when
		// there is none.
		void RemoveDataProducer(RTC::DataProducer* dataProducer);
		// Null when nothing is bound to the stream id.
		RTC::DataProducer* GetDataProducer(uint16_t streamId) const;
		flatbuffers::Offset<FBS::Transport::SctpListener> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;

	private:
		// Iterated (and dumped) in insertion order, except that removing an
		// entry moves the last one into its place.
		Utils::DenseHashMap<uint16_t, RTC::DataProducer*> streamIdTable;
	};
} // namespace RTC

#endif

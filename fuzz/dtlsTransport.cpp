// Fuzz target: the DTLS endpoint of a WebRTC transport fed datagrams from a
// remote peer, in either role, before and after a handshake. The first byte
// sets the scene (bit 0: our role is client, else server; bit 1: complete a
// handshake with an honest peer first; bit 2: the peer's fingerprint is
// wrong); then records, each an operation byte (low three bits) and its
// bytes:
//
//   0: a raw datagram (2-byte length, bytes) to our endpoint;
//   1: our retransmission timer expires;
//   2: we send application data (1-byte length);
//   3: the honest peer sends application data (1-byte length);
//   4: the queued datagrams of both sides are delivered (up to a bound);
//   5: the honest peer's next datagram arrives with one byte changed
//      (offset and xor mask) or cut short;
//   6: Dump();
//   7: the honest peer's right fingerprint is set (again, or late).

#include "RTC/DtlsTestEndpoint.hpp"
#include "RTC/DtlsTransport.hpp"
#include "fuzzCommon.hpp"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using RTC::DtlsTransport;
	using dtlstest::Endpoint;
	using dtlstest::TimerRecordingShared;

	void Deliver(Endpoint& from, Endpoint& to)
	{
		while (!from.outbox.empty())
		{
			// An exact-size copy, so that an over-read is seen.
			const std::vector<uint8_t> datagram = from.outbox.front();

			from.outbox.pop_front();
			to.transport->ProcessDtlsData(datagram.data(), datagram.size());
		}
	}

	void Pump(Endpoint& a, Endpoint& b)
	{
		for (int round{ 0 }; round < 50 && !(a.outbox.empty() && b.outbox.empty()); ++round)
		{
			Deliver(a, b);
			Deliver(b, a);
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzzCommon::Init();

	static const bool Initialized = []
	{
		DtlsTransport::ClassInit();

		return true;
	}();

	(void)Initialized;

	fuzzCommon::Reader reader{ data, size };
	const uint8_t scene = reader.U8();
	const auto ourRole  = (scene & 0x01u) ? DtlsTransport::Role::CLIENT : DtlsTransport::Role::SERVER;
	const auto peerRole =
	  ourRole == DtlsTransport::Role::CLIENT ? DtlsTransport::Role::SERVER : DtlsTransport::Role::CLIENT;
	TimerRecordingShared shared;
	Endpoint peer(shared);
	Endpoint us(shared);
	auto fingerprint = DtlsTransport::localFingerprints.at(2);

	if (scene & 0x04u)
	{
		fingerprint.value[0] = fingerprint.value[0] == 'A' ? 'B' : 'A';
	}

	bool rightFingerprint = (scene & 0x04u) == 0u;

	us.transport->SetRemoteFingerprint(fingerprint);
	peer.transport->SetRemoteFingerprint(DtlsTransport::localFingerprints.at(2));
	peer.transport->Run(peerRole);
	us.transport->Run(ourRole);

	if (scene & 0x02u)
	{
		Pump(us, peer);
	}

	while (!reader.Empty())
	{
		const uint8_t op = reader.U8();

		switch (op & 0x7u)
		{
			case 0:
			{
				const auto datagram = reader.Bytes(reader.U16());

				us.transport->ProcessDtlsData(datagram.data(), datagram.size());

				break;
			}

			case 1:
			{
				if (us.timer && us.timer->IsActive())
				{
					us.timer->Fire();
				}

				break;
			}

			case 2:
			case 3:
			{
				const std::string text(reader.U8(), 'x');
				Endpoint& sender = (op & 0x7u) == 2u ? us : peer;

				sender.Send(text);

				break;
			}

			case 4:
			{
				Pump(us, peer);

				break;
			}

			case 5:
			{
				const uint16_t offset = reader.U16();
				const uint8_t mask    = reader.U8();

				if (peer.outbox.empty())
				{
					break;
				}

				std::vector<uint8_t> datagram = peer.outbox.front();

				peer.outbox.pop_front();

				if (datagram.empty())
				{
					break;
				}

				if (mask == 0u)
				{
					datagram.resize(offset % datagram.size());
				}
				else
				{
					datagram[offset % datagram.size()] ^= mask;
				}

				// Exact size after the change.
				datagram.shrink_to_fit();
				us.transport->ProcessDtlsData(datagram.data(), datagram.size());

				break;
			}

			case 6:
			{
				us.transport->Dump();

				break;
			}

			case 7:
			{
				rightFingerprint = true;
				us.transport->SetRemoteFingerprint(DtlsTransport::localFingerprints.at(2));

				break;
			}

			default:;
		}

		// Connected once at most, and never before a handshake with the
		// right fingerprint.
		if (us.connected > 1 || (us.connected > 0 && !rightFingerprint))
		{
			std::abort();
		}
	}

	return 0;
}

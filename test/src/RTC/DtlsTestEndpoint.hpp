#ifndef SV_TEST_RTC_DTLS_TEST_ENDPOINT_HPP
#define SV_TEST_RTC_DTLS_TEST_ENDPOINT_HPP

#include "RTC/DtlsTransport.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/MockTimerHandle.hpp"
#include <cstdint>
#include <catch2/catch_test_macros.hpp>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dtlstest
{
	// A scratch directory for PEM files, removed with what it holds.
	struct TempDir
	{
		TempDir()
		{
			char name[] = "/tmp/sv-dtls-XXXXXX";

			REQUIRE(::mkdtemp(name) != nullptr);

			this->path = name;
		}
		~TempDir()
		{
			std::error_code error;

			std::filesystem::remove_all(this->path, error);
		}

		std::string Path(const char* file) const
		{
			return this->path + "/" + file;
		}

		std::string path;
	};

	// A shared-context double that keeps the timers it made, so that a check
	// can read and fire the DTLS retransmission timer.
	class TimerRecordingShared : public mocks::MockShared
	{
	public:
		TimerRecordingShared() : mocks::MockShared([] { return uint64_t{ 0u }; })
		{
		}

	public:
		TimerHandleInterface* CreateTimer(TimerHandleInterface::Listener* listener) override
		{
			auto* timer = mocks::MockShared::CreateTimer(listener);

			this->lastTimer = static_cast<mocks::MockTimerHandle*>(timer);

			return timer;
		}

	public:
		mocks::MockTimerHandle* lastTimer{ nullptr };
	};

	// One DTLS endpoint and what its listener saw. Outgoing datagrams are
	// queued, never delivered from inside the callback (OpenSSL must not be
	// entered again from its own write).
	struct Endpoint : public RTC::DtlsTransport::Listener
	{
		explicit Endpoint(TimerRecordingShared& shared)
		{
			this->transport = std::make_unique<RTC::DtlsTransport>(this, &shared);
			this->timer     = shared.lastTimer;
		}

		void OnDtlsTransportConnecting(const RTC::DtlsTransport* /*dtlsTransport*/) override
		{
			++this->connecting;
		}
		void OnDtlsTransportConnected(
		  const RTC::DtlsTransport* /*dtlsTransport*/,
		  RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
		  const uint8_t* srtpLocalKey,
		  size_t srtpLocalKeyLen,
		  const uint8_t* srtpRemoteKey,
		  size_t srtpRemoteKeyLen,
		  const std::string& remoteCert) override
		{
			++this->connected;
			this->suite = srtpCryptoSuite;
			this->localKey.assign(srtpLocalKey, srtpLocalKey + srtpLocalKeyLen);
			this->remoteKey.assign(srtpRemoteKey, srtpRemoteKey + srtpRemoteKeyLen);
			this->remoteCert = remoteCert;
		}
		void OnDtlsTransportFailed(const RTC::DtlsTransport* /*dtlsTransport*/) override
		{
			++this->failed;
		}
		void OnDtlsTransportClosed(const RTC::DtlsTransport* /*dtlsTransport*/) override
		{
			++this->closed;
		}
		void OnDtlsTransportSendData(
		  const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len) override
		{
			this->outbox.emplace_back(data, data + len);
			++this->sentDatagrams;
		}
		void OnDtlsTransportApplicationDataReceived(
		  const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len) override
		{
			this->received.emplace_back(reinterpret_cast<const char*>(data), len);
		}

		bool Send(const std::string& text)
		{
			return this->transport->SendApplicationData(
			  reinterpret_cast<const uint8_t*>(text.data()), text.size());
		}

		mocks::MockTimerHandle* timer{ nullptr };
		std::deque<std::vector<uint8_t>> outbox;
		size_t sentDatagrams{ 0u };
		int connecting{ 0 };
		int connected{ 0 };
		int failed{ 0 };
		int closed{ 0 };
		RTC::SrtpSession::CryptoSuite suite{ RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80 };
		std::vector<uint8_t> localKey;
		std::vector<uint8_t> remoteKey;
		std::string remoteCert;
		std::vector<std::string> received;
		// Last, so that it goes first: its destructor may still send.
		std::unique_ptr<RTC::DtlsTransport> transport;
	};
} // namespace dtlstest

#endif

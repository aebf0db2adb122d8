#include "LoopHelpers.hpp"
#include "SolvarienError.hpp"
#include "handles/SignalHandle.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>
#include <csignal>
#include <string>
#include <vector>

namespace
{
	class SignalListener : public SignalHandle::Listener
	{
	public:
		void OnSignal(SignalHandle* signalHandle, int signum) override
		{
			this->received.emplace_back(signalHandle, signum);
		}

	public:
		std::vector<std::pair<SignalHandle*, int>> received;
	};
} // namespace

TEST_CASE("SignalHandle delivers signals on the loop", "[handles][signal]")
{
	SignalListener listener;
	// A second handle keeps a watcher on SIGUSR1 alive throughout, so that
	// raising it never falls back to the default action (termination).
	SignalListener keeperListener;
	SignalHandle keeper(&keeperListener);

	keeper.AddSignal(SIGUSR1, "SIGUSR1");

	auto* signalHandle = new SignalHandle(&listener);

	signalHandle->AddSignal(SIGUSR2, "SIGUSR2");
	signalHandle->AddSignal(SIGUSR1, "SIGUSR1");

	// An invalid signal fails and leaves the earlier watchers working.
	const std::string einval = uv_strerror(UV_EINVAL);

	REQUIRE_THROWS_MATCHES(
	  signalHandle->AddSignal(0, "ZERO"),
	  SolvarienError,
	  Catch::Matchers::Message("uv_signal_start() failed for signal ZERO: " + einval));
	REQUIRE_THROWS_MATCHES(
	  signalHandle->AddSignal(65, "SIG65"),
	  SolvarienError,
	  Catch::Matchers::Message("uv_signal_start() failed for signal SIG65: " + einval));

	std::raise(SIGUSR1);

	REQUIRE(loopHelpers::RunUntil(
	  [&]() { return listener.received.size() == 1 && keeperListener.received.size() == 1; }));
	REQUIRE(listener.received[0] == std::make_pair(signalHandle, SIGUSR1));
	REQUIRE(keeperListener.received[0] == std::make_pair(&keeper, SIGUSR1));

	// Destroying the handle stops delivery to it at once.
	delete signalHandle;

	std::raise(SIGUSR1);

	REQUIRE(loopHelpers::RunUntil([&]() { return keeperListener.received.size() == 2; }));
	loopHelpers::RunFor(20);
	REQUIRE(listener.received.size() == 1);
}

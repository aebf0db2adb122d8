#ifndef SV_TEST_LIBWEBRTC_TRIALS_FOR_TEST_HPP
#define SV_TEST_LIBWEBRTC_TRIALS_FOR_TEST_HPP

// Field-trial doubles for the congestion-control checks.

#include "LogLevel.hpp"
#include "Settings.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"
#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <map>
#include <string>

namespace testTrials
{
	// A key-value configuration over a fixed map (absent keys read empty).
	class MapConfig : public webrtc::WebRtcKeyValueConfig
	{
	public:
		MapConfig() = default;
		MapConfig(std::initializer_list<std::pair<const std::string, std::string>> trials)
		  : trials(trials)
		{
		}

		std::string Lookup(std::string_view key) const override
		{
			auto it = this->trials.find(std::string(key));

			return it == this->trials.end() ? std::string() : it->second;
		}

	public:
		std::map<std::string, std::string> trials;
	};

	// Installs a field-trial text in the process-wide registry for the life
	// of the object and puts the previous one back afterwards (the registry
	// never frees a text, so the saved pointer stays valid).
	class ScopedFieldTrials
	{
	public:
		explicit ScopedFieldTrials(const char* text)
		{
			webrtc::field_trial::InitFieldTrialsFromString(text);
		}
		~ScopedFieldTrials()
		{
			webrtc::field_trial::InitFieldTrialsFromString(this->saved);
		}
		ScopedFieldTrials(const ScopedFieldTrials&)            = delete;
		ScopedFieldTrials& operator=(const ScopedFieldTrials&) = delete;

	private:
		const char* saved{ webrtc::field_trial::GetFieldTrialString() };
	};

	// Sets the calling thread's log level and the "bwe" tag for the life of
	// the object (to check the lines a component writes).
	class ScopedBweLogging
	{
	public:
		explicit ScopedBweLogging(LogLevel level)
		{
			Settings::configuration.logLevel     = level;
			Settings::configuration.logTags.bwe  = true;
		}
		~ScopedBweLogging()
		{
			Settings::configuration = this->saved;
		}
		ScopedBweLogging(const ScopedBweLogging&)            = delete;
		ScopedBweLogging& operator=(const ScopedBweLogging&) = delete;

	private:
		Settings::Configuration saved{ Settings::configuration };
	};
} // namespace testTrials

#endif

#define SV_CLASS "webrtc::FieldTrial"

#include "libwebrtc/system_wrappers/field_trial.hpp"
#include "Logger.hpp"
#include "Utils/DenseHashMap.hpp"
#include <atomic>
#include <deque>
#include <mutex>

namespace webrtc
{
	namespace field_trial
	{
		// The installed text: always one of the registry's own copies (or
		// null), never the caller's string.
		std::atomic<const char*> trials_init_string{ nullptr };
	} // namespace field_trial
} // namespace webrtc

namespace
{
	std::mutex GlobalStoreMutex;

	// Every text ever installed stays here until the process ends: a reader
	// may hold the pointer returned by GetFieldTrialString() while another
	// text is installed. Elements of a deque never move on push_back. The
	// container itself is never destroyed, so the texts outlive the static
	// destructors of other units too.
	std::deque<std::string>& GetStore()
	{
		static auto* store = new std::deque<std::string>();

		return *store;
	}

	// Splits the pair that starts at `pos`. Returns false for a malformed pair
	// (no slash after a non-empty name, or no slash after a non-empty group).
	bool NextPair(
	  std::string_view text, size_t pos, std::string_view& name, std::string_view& group, size_t& next)
	{
		const size_t nameEnd = text.find('/', pos);

		if (nameEnd == std::string_view::npos || nameEnd == pos)
		{
			return false;
		}

		const size_t groupEnd = text.find('/', nameEnd + 1);

		if (groupEnd == std::string_view::npos || groupEnd == nameEnd + 1)
		{
			return false;
		}

		name  = text.substr(pos, nameEnd - pos);
		group = text.substr(nameEnd + 1, groupEnd - nameEnd - 1);
		next  = groupEnd + 1;

		return true;
	}
} // namespace

namespace webrtc
{
	namespace field_trial
	{
		bool FieldTrialsStringIsValid(std::string_view trials_string)
		{
			Utils::DenseHashMap<std::string_view, std::string_view> trials;
			size_t pos{ 0u };

			while (pos < trials_string.size())
			{
				std::string_view name;
				std::string_view group;

				if (!NextPair(trials_string, pos, name, group, pos))
				{
					return false;
				}

				auto it = trials.find(name);

				if (it != trials.end() && it->second != group)
				{
					return false;
				}

				trials[name] = group;
			}

			return true;
		}

		void InitFieldTrialsFromString(const char* trials_string)
		{
			SV_DEBUG_TAG(
			  bwe, "Setting field trial string: %s", trials_string ? trials_string : "(null)");

			if (!trials_string)
			{
				trials_init_string.store(nullptr);

				return;
			}

			SV_ASSERT(
			  FieldTrialsStringIsValid(trials_string), "invalid field trials string: '%s'", trials_string);

			const std::lock_guard<std::mutex> lock(GlobalStoreMutex);

			auto& store = GetStore();
			const char* copy{ nullptr };

			// Installing a text seen before reuses its copy, so repeated calls do
			// not grow the store.
			for (const auto& text : store)
			{
				if (text == trials_string)
				{
					copy = text.c_str();

					break;
				}
			}

			if (!copy)
			{
				copy = store.emplace_back(trials_string).c_str();
			}

			trials_init_string.store(copy);
		}

		std::string FindFullName(std::string_view name)
		{
			const char* trials = trials_init_string.load();

			if (!trials)
			{
				return {};
			}

			const std::string_view text{ trials };
			size_t pos{ 0u };

			while (pos < text.size())
			{
				std::string_view trialName;
				std::string_view group;

				if (!NextPair(text, pos, trialName, group, pos))
				{
					return {};
				}

				if (trialName == name)
				{
					return std::string(group);
				}
			}

			return {};
		}

		const char* GetFieldTrialString()
		{
			return trials_init_string.load();
		}

		bool IsEnabled(std::string_view name)
		{
			return FindFullName(name).starts_with("Enabled");
		}

		bool IsDisabled(std::string_view name)
		{
			return FindFullName(name).starts_with("Disabled");
		}
	} // namespace field_trial
} // namespace webrtc

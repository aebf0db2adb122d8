/*
 * Declares the ParseTypedParameter() specializations and class instantiations that let field-trial
 * parameters hold a DataRate, DataSize or TimeDelta.
 */
#ifndef SV_LIBWEBRTC_RTC_BASE_EXPERIMENTS_FIELD_TRIAL_UNITS_HPP
#define SV_LIBWEBRTC_RTC_BASE_EXPERIMENTS_FIELD_TRIAL_UNITS_HPP

// Unit-typed field-trial values: a number with an optional unit suffix
// ("300", "300kbps", "300 bps", "10s", "inf").

#include "libwebrtc/api/units/data_rate.hpp"
#include "libwebrtc/api/units/data_size.hpp"
#include "libwebrtc/api/units/time_delta.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"

namespace webrtc
{
	// These have to be declared before anything uses them, since the language allows no explicit
	// specialization after an implicit instantiation.
	template<>
	std::optional<DataRate> ParseTypedParameter<DataRate>(const std::string& str);
	template<>
	std::optional<DataSize> ParseTypedParameter<DataSize>(const std::string& str);
	template<>
	std::optional<TimeDelta> ParseTypedParameter<TimeDelta>(const std::string& str);

	// Keeps each including source from instantiating these classes again; field_trial_units.cpp
	// holds the one definition.
	extern template class FieldTrialParameter<DataRate>;
	extern template class FieldTrialParameter<DataSize>;
	extern template class FieldTrialParameter<TimeDelta>;
	extern template class FieldTrialConstrained<DataRate>;
	extern template class FieldTrialConstrained<DataSize>;
	extern template class FieldTrialConstrained<TimeDelta>;
	extern template class FieldTrialOptional<DataRate>;
	extern template class FieldTrialOptional<DataSize>;
	extern template class FieldTrialOptional<TimeDelta>;
} // namespace webrtc

#endif

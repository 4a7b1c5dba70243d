// The maker's addresses, defined once: the wizard's link, the feedback page and the About box.
#pragma once

inline constexpr const char* MakerWebSiteName = "www.marrowind.example";
inline constexpr const char* MakerWebSiteAddress = "https://www.marrowind.example";
inline constexpr const char* MakerFeedbackPath = "/feedback.html";
inline constexpr const char* MakerSupportEmail = "support@marrowind.example";

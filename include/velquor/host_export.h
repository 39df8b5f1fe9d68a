// The export mark of the host-side library (libVelquorHostSession): what the headers of
// include/velquor/ declare with it (plant descriptions, the packet decoder, the host session,
// capture files and the configuration lint). Everything else in that library is hidden.
#ifndef VELQUOR_HOST_EXPORT_H_
#define VELQUOR_HOST_EXPORT_H_

#if defined(__GNUC__)
#define VELQUOR_HOST_API __attribute__((visibility("default")))
// For the private nested types of exported classes, which would otherwise be exported with them.
#define VELQUOR_HOST_HIDDEN __attribute__((visibility("hidden")))
#else
#define VELQUOR_HOST_API
#define VELQUOR_HOST_HIDDEN
#endif

#endif  // VELQUOR_HOST_EXPORT_H_

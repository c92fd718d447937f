/*
 * vekman: the cabinet I/O library.
 *
 * Master of the cabinet's JVS bus: switches, sticks, rotary encoder, coins,
 * lamps, coin lockout, solenoid, sound mute, a software watchdog and the
 * motorised card reader.  Every function returns at once; the serial work
 * runs on the library's own threads.  Build the test-mode variant's users with
 * VEKMAN_TESTMODE defined (its frame callback takes no argument).
 */
#ifndef VEKMAN_H
#define VEKMAN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Windows: the library's own sources export; users of the DLL import.  Code
 * that links either the static library or the DLL (through its import
 * library's stubs) defines VEKMAN_STATIC and gets plain declarations. */
#if defined(_WIN32)
#if defined(VEKMAN_BUILD)
#define VEK_API __declspec(dllexport)
#elif defined(VEKMAN_STATIC)
#define VEK_API
#else
#define VEK_API __declspec(dllimport)
#endif
#else
#define VEK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sticks, shared with the game module and the calibration tool: the layout
 * is fixed (64 bytes). */
typedef struct AnalogVol {
  uint16_t raw[8];       /* analog channels 1..8 of node 1 */
  uint8_t reserved0[4];  /* not touched by the library */
  float axis[4];         /* normalised stick axes, -1.0 .. 1.0 */
  uint8_t reserved1[12]; /* not touched by the library */
  uint16_t limit[8];     /* four pairs of calibration limits */
} AnalogVol;

#ifdef __cplusplus
static_assert(sizeof(AnalogVol) == 64, "AnalogVol is shared by layout");
static_assert(offsetof(AnalogVol, axis) == 20, "AnalogVol is shared by layout");
static_assert(offsetof(AnalogVol, limit) == 48, "AnalogVol is shared by layout");
#else
_Static_assert(sizeof(AnalogVol) == 64, "AnalogVol is shared by layout");
_Static_assert(offsetof(AnalogVol, axis) == 20, "AnalogVol is shared by layout");
_Static_assert(offsetof(AnalogVol, limit) == 48, "AnalogVol is shared by layout");
#endif

/* Called on the polling thread once per exchange cycle, after the next
 * requests are built: with the milliseconds counted since the previous call
 * (a multiple of 16).  MUST return quickly: it delays the next cycle. */
#ifdef VEKMAN_TESTMODE
typedef void (*VekFrameCallback)(void);
#else
typedef void (*VekFrameCallback)(int cycle_ms);
#endif
/* Called on the polling thread every cycle while the link state is -4..-1
 * (VEK_STATE_LOWEST_ERROR .. VEK_STATE_CLOSED). */
typedef void (*VekErrorCallback)(int link_state);

/* Link states returned by Vek_GetState and given to the error callback.  The
 * negative ones are where a link stops: it stays there until Vek_Exit and a
 * new Vek_Init. */
enum {
  VEK_STATE_OPENING = 0,         /* bus reset and enumeration under way */
  VEK_STATE_IDLE = 1,            /* waiting for the next cycle */
  VEK_STATE_RELEASED = 2,        /* requests built, exchange may start */
  VEK_STATE_EXCHANGING = 3,      /* talking to a node */
  VEK_STATE_CLOSED = -1,         /* Vek_Exit, the watchdog, or never opened */
  VEK_STATE_TOO_MANY_NODES = -2, /* a node still waited for an address after the 31st */
  VEK_STATE_COMM_ERROR = -3,     /* sense line, a bad reply or a receive that gave up */
  /* The error callback's range ends here; no link reports this value. */
  VEK_STATE_LOWEST_ERROR = -4
};

/* Card states returned by Vek_GetCardState. */
enum {
  VEK_CARD_NONE = 0,
  VEK_CARD_DRAWING_IN = 1,
  VEK_CARD_PUSHING_OUT = 2,
  VEK_CARD_DRAWN_IN = 3,
  VEK_CARD_READING = 4,
  VEK_CARD_READY = 5,
  VEK_CARD_FAILED = 6
};

VEK_API bool Vek_Init(void);
VEK_API bool Vek_Exit(void);
VEK_API int Vek_GetState(void);
VEK_API bool Vek_IsEnable(void);
VEK_API void Vek_SetCallback(VekFrameCallback callback);
VEK_API void Vek_SetErrorCallback(VekErrorCallback callback);

VEK_API uint32_t Vek_GetSwRaw(int node, uint32_t mask);
VEK_API int Vek_GetSw(int id);
VEK_API int Vek_SetSwRaw(int node, uint32_t value);
VEK_API int Vek_SetSw(int id, uint32_t value);
VEK_API int Vek_GetCoin(int slot);
VEK_API int Vek_GetStickRaw(AnalogVol* vol);
VEK_API int Vek_GetStick(AnalogVol* vol);
VEK_API int Vek_SetStickLimit(AnalogVol* vol);
VEK_API int Vek_GetRE(void);
VEK_API int Vek_GetRE_Analog(void);
VEK_API int Vek_GetRE_Raw(void);
VEK_API int Vek_GetMasterVolume(void);

VEK_API void Vek_SetCoin(int slot, int amount);
VEK_API bool Vek_CheckCoinDec(int slot);
VEK_API void Vek_SetLED(int lamp, int c1, int c2, int c3);
VEK_API void Vek_SetStartLED(bool on);
VEK_API void Vek_SetOnlineLED(bool on);
VEK_API void Vek_SetLockout(bool lock);
VEK_API void Vek_PutSolenoid(int n);
VEK_API void Vek_SoundMuteOn(void);
VEK_API void Vek_SoundMuteOff(void);
VEK_API void Vek_EnableWDT(void);
VEK_API void Vek_CountWDT(void);

VEK_API void Vek_InCard(void);
VEK_API void Vek_OutCard(void);
VEK_API void Vek_StartCardOut(void);
/* buffer: at least 17 bytes; gets 16 identifier bytes and a zero. */
VEK_API bool Vek_GetCardID(unsigned char* buffer);
VEK_API int Vek_GetCardState(void);
VEK_API void Vek_EnableCardIn(void);
VEK_API void Vek_DisableCardIn(void);

#ifdef __cplusplus
}
#endif

#endif /* VEKMAN_H */

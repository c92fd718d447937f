/**
 * @file vekman.h
 * @brief vekman: the cabinet I/O library.
 *
 * Master of the cabinet's JVS bus: switches, sticks, rotary encoder, coins,
 * lamps, coin lockout, solenoid, sound mute, a software watchdog and the
 * motorised card reader.  Every function returns at once; the serial work
 * runs on the library's own threads.  Build the test-mode variant's users with
 * VEKMAN_TESTMODE defined (its frame callback takes no argument).
 *
 * Threads.  Every export may be called from any thread of the game, the
 * library's own callbacks included (a game may restart the I/O from its
 * error callback: Vek_Exit, then Vek_Init).  The library runs two threads
 * of its own: the link worker, which talks to the boards on the serial
 * port, and the polling thread, which every 16 ms joins the game's side of
 * the state to the link, calls the callbacks, steps the card reader and
 * the watchdog.  Reads and writes of the node records and stick limits
 * are taken under one lock, so a 32-bit switch word is never seen half
 * updated.
 *
 * Life.  Vek_Init opens the port (the setting that maps "COM2"), resets
 * and enumerates the bus (link state VEK_STATE_OPENING, a second or more);
 * at the first idle state the library is ready (Vek_IsEnable) and the
 * functions marked "ready-gated" start to act: before that they do
 * nothing.  A link error (-2, -3) stays until Vek_Exit and a new Vek_Init.
 * Outputs keep their values for the life of the process.
 *
 * Failures are return values (false, -1) and link states, never
 * exceptions.  Indices outside the ranges given (node 0..31, coin slot 0
 * or 1, lamp 0 or 1) are ignored: reads give 0 (Vek_GetCoin -1), writes do
 * nothing.  Diagnostic lines go to the debug output (Shift_JIS text).
 */
#ifndef VEKMAN_H
#define VEKMAN_H

/**
 * @name Version
 * The version of this header, which is the version of the vekman package it
 * came with (the libraries' file names, pkg-config, the CMake package and
 * the release archives carry the same).  The major version changes when
 * the ABI does.  A game that needs a minimum version compares
 * VEKMAN_VERSION_NUMBER with VEKMAN_VERSION_NUM(major, minor, patch).
 * @{
 */
#define VEKMAN_VERSION_MAJOR 1
#define VEKMAN_VERSION_MINOR 0
#define VEKMAN_VERSION_PATCH 0
/** "major.minor.patch". */
#define VEKMAN_VERSION_STRING "1.0.0"
/** One number that orders versions: major * 10000 + minor * 100 + patch. */
#define VEKMAN_VERSION_NUM(major, minor, patch) ((major)*10000 + (minor)*100 + (patch))
/** This header's version as one number. */
#define VEKMAN_VERSION_NUMBER VEKMAN_VERSION_NUM(VEKMAN_VERSION_MAJOR, VEKMAN_VERSION_MINOR, VEKMAN_VERSION_PATCH)
/** @} */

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

/**
 * Sticks, shared with the game module and the calibration tool: the layout
 * is fixed (64 bytes).  The caller owns it; Vek_GetStickRaw, Vek_GetStick and
 * Vek_SetStickLimit read or fill it.  Raw values are the boards' 16-bit
 * analog readings (0..65535).  The axes take their limits in pairs:
 * axis[0] from raw[1] with limit[4], limit[5]; axis[1] from raw[2] with
 * limit[6], limit[7]; axis[2] from raw[3] with limit[0], limit[1]; axis[3]
 * from raw[4] with limit[2], limit[3].  The first limit of a pair is the
 * one that reads +1.0.
 */
typedef struct AnalogVol {
  uint16_t raw[8];       /**< analog channels 1..8 of node 1 */
  uint8_t reserved0[4];  /**< not touched by the library */
  float axis[4];         /**< normalised stick axes, -1.0 .. 1.0 */
  uint8_t reserved1[12]; /**< not touched by the library */
  uint16_t limit[8];     /**< four pairs of calibration limits */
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

/**
 * Frame callback (Vek_SetCallback).  Called on the polling thread once per
 * exchange cycle, after the next requests are built: with the milliseconds
 * counted since the previous call (a multiple of 16, counted in cycles,
 * not measured).  Called without the library's lock held: it MAY call any
 * export.  MUST return quickly: it delays the next cycle.  The test-mode
 * build's callback takes no argument.
 */
#ifdef VEKMAN_TESTMODE
typedef void (*VekFrameCallback)(void);
#else
typedef void (*VekFrameCallback)(int cycle_ms);
#endif
/**
 * Error callback (Vek_SetErrorCallback).  Called on the polling thread every
 * cycle (16 ms) while the link state is -4..-1 (VEK_STATE_LOWEST_ERROR ..
 * VEK_STATE_CLOSED), with that state.  Called without the library's lock
 * held: it MAY call Vek_Exit and Vek_Init to restart the I/O.  MUST return
 * quickly.
 */
typedef void (*VekErrorCallback)(int link_state);

/**
 * Link states returned by Vek_GetState and given to the error callback.  The
 * negative ones are where a link stops: it stays there until Vek_Exit and a
 * new Vek_Init.  A running link goes 0 once, then 1 -> 2 -> 3 -> 1 every cycle.
 */
enum {
  VEK_STATE_OPENING = 0,         /**< bus reset and enumeration under way */
  VEK_STATE_IDLE = 1,            /**< waiting for the next cycle */
  VEK_STATE_RELEASED = 2,        /**< requests built, exchange may start */
  VEK_STATE_EXCHANGING = 3,      /**< talking to a node */
  VEK_STATE_CLOSED = -1,         /**< Vek_Exit, the watchdog, or never opened */
  VEK_STATE_TOO_MANY_NODES = -2, /**< a node still waited for an address after the 31st */
  VEK_STATE_COMM_ERROR = -3,     /**< sense line, a bad reply or a receive that gave up */
  /** The error callback's range ends here; no link reports this value. */
  VEK_STATE_LOWEST_ERROR = -4
};

/**
 * Card states returned by Vek_GetCardState.  An inserted card (with card-in
 * enabled) goes 1 -> 3 -> 4 -> 5; Vek_StartCardOut goes 2 -> 0; a card that
 * sticks or a read that fails ends in 6 until the card has left the slot
 * (then 0): Vek_StartCardOut pushes it out.  A card the motor cannot draw
 * in within 4 seconds is pushed out again (1 -> 2 -> 0).
 */
enum {
  VEK_CARD_NONE = 0,        /**< no card handled */
  VEK_CARD_DRAWING_IN = 1,  /**< the motor draws a card in */
  VEK_CARD_PUSHING_OUT = 2, /**< the motor pushes the card out */
  VEK_CARD_DRAWN_IN = 3,    /**< drawn in; lasts one step */
  VEK_CARD_READING = 4,     /**< reading the card's identifier */
  VEK_CARD_READY = 5,       /**< the identifier is available: Vek_GetCardID */
  VEK_CARD_FAILED = 6       /**< the card stuck, or its read failed */
};

/**
 * Starts the library: opens the serial port of "COM2", starts the link
 * worker (bus reset and enumeration) and the 16 ms polling thread.  Returns
 * at once; poll Vek_IsEnable (or the link state) for the end of
 * enumeration, a second or more.  Writes the line "### VEK INIT ###" with the
 * local time to the debug output.
 * @return true when the link is opening; false when the port cannot be
 * opened or configured, the library already runs (a second Vek_Init without
 * Vek_Exit leaves it untouched), or a thread cannot be started.
 * Any thread, the callbacks included.
 */
VEK_API bool Vek_Init(void);
/**
 * Stops the library: stops the polling thread, then closes the link
 * (worker stopped, port closed, link state -1), so no callback reports the
 * closing.  Ready, the node records and all outputs keep their values.
 * @return always true.
 * Any thread, the callbacks included.
 */
VEK_API bool Vek_Exit(void);
/**
 * @return the link state as the polling thread last read it (VEK_STATE_*);
 * -1 before Vek_Init, after Vek_Exit and after the watchdog fired.  Any thread.
 */
VEK_API int Vek_GetState(void);
/**
 * @return true from the first idle link state on (ready); never false again
 * in this process, Vek_Exit included.  The ready-gated functions act only
 * while it is true.  Any thread.
 */
VEK_API bool Vek_IsEnable(void);
/**
 * Sets the frame callback (NULL clears it).  It is called on the polling
 * thread; see VekFrameCallback.  Any thread.
 */
VEK_API void Vek_SetCallback(VekFrameCallback callback);
/**
 * Sets the error callback (NULL clears it).  It is called on the polling
 * thread; see VekErrorCallback.  Any thread.
 */
VEK_API void Vek_SetErrorCallback(VekErrorCallback callback);

/**
 * @param node JVS node 0..31 (1 is the cabinet's main I/O board).
 * @param mask the bits wanted.
 * @return that node's 32-bit switch word (as of the last exchange cycle)
 * AND mask; 0 for a node outside 0..31.  Any thread.
 */
VEK_API uint32_t Vek_GetSwRaw(int node, uint32_t mask);
/**
 * One named switch of node 1: id 1 (bit 20), 2 (bit 31, the JVS test
 * switch), 4 (bit 22) or 16 (bit 6).  Another id reads node number id,
 * masked with id.
 * @return the masked switch word: the bit's own value while the switch is
 * closed (negative for id 2), 0 while it is open.  Any thread.
 */
VEK_API int Vek_GetSw(int id);
/**
 * Replaces bits 2..0 of a node's switch word with value (OR-ed in) until
 * the next exchange cycle overwrites the word with the node's report.
 * @return value.  Any thread.
 */
VEK_API int Vek_SetSwRaw(int node, uint32_t value);
/**
 * As Vek_SetSwRaw, on node 1 for the ids 1, 2, 4 and 16, else on node
 * number id.
 * @return value.  Any thread.
 */
VEK_API int Vek_SetSw(int id, uint32_t value);
/**
 * @param slot coin slot 0 or 1 of node 1.
 * @return the slot's coin count (0..16383); -1 while the slot reports a
 * condition (jammed, disconnected) or for another slot.  Any thread.
 */
VEK_API int Vek_GetCoin(int slot);
/**
 * Fills vol->raw with node 1's eight analog channels and vol->limit with the
 * stick limits in use; the rest of the structure is left alone.
 * @return always 0.  Any thread.
 */
VEK_API int Vek_GetStickRaw(AnalogVol* vol);
/**
 * As Vek_GetStickRaw, then computes the four axes (-1.0 .. 1.0) from the
 * channels and the limits (see AnalogVol).  With all limits 0 (never
 * calibrated) an axis reads 1.0 whenever its channel is above 0.
 * @return always 0.  Any thread.
 */
VEK_API int Vek_GetStick(AnalogVol* vol);
/**
 * Takes vol->limit as the stick limits for the process (initially all 0;
 * nothing stores them: the calibration tool keeps its values in the
 * registry).
 * @return always 0.  Any thread.
 */
VEK_API int Vek_SetStickLimit(AnalogVol* vol);
/**
 * @return whole rotary encoder steps (256 units of channel 8) since the
 * last call that returned a step, signed; smaller moves accumulate.  Meant
 * for one caller: the memory is shared by every thread.
 */
VEK_API int Vek_GetRE(void);
/**
 * @return the rotary channel's change in units since the last call that saw
 * a change, signed.  Its memory is apart from Vek_GetRE's; meant for one
 * caller.
 */
VEK_API int Vek_GetRE_Analog(void);
/**
 * @return the rotary encoder's channel (analog channel 8 of node 1),
 * 0..65535.  Any thread.
 */
VEK_API int Vek_GetRE_Raw(void);
/**
 * @return the master volume knob (analog channel 7 of node 1) as a
 * percentage: 99 with the knob at 0, 0 at 65535.  Any thread.
 */
VEK_API int Vek_GetMasterVolume(void);

/**
 * Ready-gated.  Asks the board to take amount coins off the slot's counter,
 * when the slot reports no condition and holds at least amount; otherwise
 * nothing happens.  The board acknowledges over two or more exchange
 * cycles: see Vek_CheckCoinDec.  Any thread.
 */
VEK_API void Vek_SetCoin(int slot, int amount);
/**
 * @return true when no coin decrease of that slot (0 or 1) is pending:
 * false from Vek_SetCoin until the board has acknowledged it.  Not
 * ready-gated; true for another slot.  Any thread.
 */
VEK_API bool Vek_CheckCoinDec(int slot);
/**
 * Ready-gated.  Sets the three channels of lamp 0 (analog outputs 1..3)
 * or lamp 1 (outputs 4..6), each 0..63 (the output's full range; larger
 * values wrap).  Any thread.
 */
VEK_API void Vek_SetLED(int lamp, int c1, int c2, int c3);
/**
 * Ready-gated.  The start lamp (output bit 6) on or off.  Any thread.
 */
VEK_API void Vek_SetStartLED(bool on);
/**
 * Ready-gated.  The online lamp (output bit 7) on or off.  Any thread.
 */
VEK_API void Vek_SetOnlineLED(bool on);
/**
 * Ready-gated.  true refuses coins, false accepts them (output bit 14).
 * Coins are refused until the game accepts them.  Any thread.
 */
VEK_API void Vek_SetLockout(bool lock);
/**
 * Ready-gated.  Drives the solenoid: a non-zero n sets its first output
 * (bit 11), 0 its second (bit 12); neither clears the other.  Any thread.
 */
VEK_API void Vek_PutSolenoid(int n);
/**
 * Ready-gated.  Mutes the cabinet's sound (output bit 10 cleared).  The
 * sound is muted until the game unmutes it.  Any thread.
 */
VEK_API void Vek_SoundMuteOn(void);
/**
 * Ready-gated.  Unmutes the cabinet's sound (output bit 10 set).  Any
 * thread.
 */
VEK_API void Vek_SoundMuteOff(void);
/**
 * Ready-gated.  Arms the software watchdog; nothing disarms it.  From then
 * on a game that does not call Vek_CountWDT for 180 seconds loses its I/O:
 * the library writes "### WDT Reset ###" to the debug output, closes the link
 * (state -1) and stops polling for the life of the process.  Any thread.
 */
VEK_API void Vek_EnableWDT(void);
/**
 * Ready-gated.  Feeds the watchdog: the 180-second count starts again at
 * the next polling cycle.  Any thread.
 */
VEK_API void Vek_CountWDT(void);

/**
 * Ready-gated.  Runs the card motor inwards (output bit 8), a raw motor
 * command: the card state machine drives the motor itself when card-in is
 * enabled.  Any thread.
 */
VEK_API void Vek_InCard(void);
/**
 * Ready-gated.  Runs the card motor outwards (output bit 9), a raw motor
 * command.  Any thread.
 */
VEK_API void Vek_OutCard(void);
/**
 * Ready-gated.  Starts an ejection through the card state machine: card
 * state 2 until the card is out, then 0.  Any thread.
 */
VEK_API void Vek_StartCardOut(void);
/**
 * Copies the card's identifier: 16 ASCII characters and a terminating zero.
 * @param buffer at least 17 bytes.
 * @return true in card state 5 (VEK_CARD_READY); otherwise false, with
 * nothing written.  Any thread.
 */
VEK_API bool Vek_GetCardID(unsigned char* buffer);
/**
 * @return the card state, VEK_CARD_NONE .. VEK_CARD_FAILED.  Any thread.
 */
VEK_API int Vek_GetCardState(void);
/**
 * Allows the reader to draw in a card that is inserted (off at load).  Not
 * ready-gated.  Any thread.
 */
VEK_API void Vek_EnableCardIn(void);
/**
 * Forbids drawing in an inserted card; a card already drawn in stays in
 * its state.  Any thread.
 */
VEK_API void Vek_DisableCardIn(void);

#ifdef __cplusplus
}
#endif

#endif /* VEKMAN_H */

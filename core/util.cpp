// Memory, string, byte-order and stdio helpers shared by every subsystem.
// Component: util. Logging lives in log.cpp.
#include "core/util.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Gives the other subsystems their low-level helpers: aligned memory, text handling, file checks,
// descriptor input and output, and byte order. Most functions stand alone and keep no state
// between calls. The aligned allocator is a pair: a block from aligned_calloc must go back through
// aligned_free, which reads the byte below it to find the address that free expects. The file
// helpers report failure by return value and leave the cause in errno, while the two file-kind
// lookups share one table.
void *aligned_calloc(size_t count, size_t size, size_t alignment)
{
	// Dividing keeps the test itself from overflowing, and subtracting alignment leaves room for
	// the padding added below. The size test avoids a division by zero.
	if (size && count > (SIZE_MAX - alignment) / size) {
		return nullptr;
	}
	uint8_t *raw = (uint8_t *)calloc(count * size + alignment, 1);
	if (!raw) {
		return nullptr;
	}
	// Always move forward by 1..alignment bytes so there is a byte below the
	// block to remember the distance in.
	uintptr_t start = (uintptr_t)raw;
	// With alignment 16, a start ending in 0x08 moves up 8 bytes, and one already aligned moves
	// 16.
	uintptr_t aligned = (start + alignment) & ~(uintptr_t)(alignment - 1);
	uint8_t *block = raw + (aligned - start);
	block[-1] = (uint8_t)(aligned - start);
	return block;
}

void aligned_free(void *block)
{
	if (!block) {
		return;
	}
	uint8_t *b = (uint8_t *)block;
	// alignment is at most 128, so the stored distance 1..128 fits in the byte
	free(b - b[-1]);
}

// Copies the highest set bit into every lower one, then adds 1: 5 becomes 4, then 7, then 8. The
// decrement first keeps an exact power as it is: 8 becomes 7, then 8.
uint32_t nearest_pow2(uint32_t n)
{
	if (n <= 1) {
		return 1;
	}
	n--;
	n |= n >> 1;
	n |= n >> 2;
	n |= n >> 4;
	n |= n >> 8;
	n |= n >> 16;
	return n + 1;
}

char *alloc_concat(char const *a, char const *b)
{
	size_t la = strlen(a), lb = strlen(b);
	char *out = (char *)malloc(la + lb + 1);
	memcpy(out, a, la);
	// The extra byte copied is b's own NUL.
	memcpy(out + la, b, lb + 1);
	return out;
}

char *alloc_concat_m(int count, char const **strings)
{
	size_t total = 0;
	for (int i = 0; i < count; i++) {
		total += strlen(strings[i]);
	}
	char *out = (char *)malloc(total + 1);
	char *cur = out;
	for (int i = 0; i < count; i++) {
		size_t len = strlen(strings[i]);
		memcpy(cur, strings[i], len);
		cur += len;
	}
	*cur = 0;
	return out;
}

// Printable and not blank in the C locale; bytes above 127 count as neither.
static bool is_kept(char c)
{
	// The isprint family is undefined for negative values, which a signed char can hold.
	unsigned char u = (unsigned char)c;
	return u < 128 && isprint(u) && !isblank(u);
}

// Control characters and bytes above 127 are trimmed from both ends like blanks; those between
// kept characters stay. The result may point inside the block, so only the original pointer can be
// freed.
char *strip_ws(char *text)
{
	while (*text && !is_kept(*text)) {
		text++;
	}
	char *end = text + strlen(text);
	while (end > text && !is_kept(end[-1])) {
		*--end = 0;
	}
	return text;
}

size_t line_length(char const *text, size_t len)
{
	while (len && (text[len - 1] == '\n' || text[len - 1] == '\r')) {
		len--;
	}
	return len;
}

// Only the first blank is cut, so further ones stay at the front of the value. Without a blank the
// result points at the closing NUL, an empty value.
char *split_keyval(char *text)
{
	while (*text && *text != ' ' && *text != '\t') {
		text++;
	}
	if (!*text) {
		return text;
	}
	*text = 0;
	return text + 1;
}

bool startswith(char const *text, char const *prefix)
{
	return !strncmp(text, prefix, strlen(prefix));
}

// Needs room for 2 x len + 1 characters in out.
void bin_to_hex(char *out, uint8_t const *data, size_t len)
{
	static char const digits[] = "0123456789abcdef";
	for (size_t i = 0; i < len; i++) {
		*out++ = digits[data[i] >> 4];
		*out++ = digits[data[i] & 0xF];
	}
	*out = 0;
}

// The lead byte sets how many continuation bytes follow, each adding six bits: C3 A9 gives 3 << 6
// | 0x29, or 233. A string's NUL is no continuation byte, so a sequence cut short there stops on
// it.
int utf8_codepoint(char const **cursor)
{
	uint8_t const *p = (uint8_t const *)*cursor;
	uint8_t lead = *p++;
	int extra, value, minimum;
	if (lead < 0x80) {
		*cursor = (char const *)p;
		return lead;
	} else if ((lead & 0xE0) == 0xC0) {
		extra = 1; value = lead & 0x1F; minimum = 0x80;
	} else if ((lead & 0xF0) == 0xE0) {
		extra = 2; value = lead & 0x0F; minimum = 0x800;
	} else if ((lead & 0xF8) == 0xF0) {
		extra = 3; value = lead & 0x07; minimum = 0x10000;
	} else {
		// stray continuation byte or 11111xxx: passed through as itself
		*cursor = (char const *)p;
		return lead;
	}
	for (int i = 0; i < extra; i++, p++) {
		if ((*p & 0xC0) != 0x80) {
			*cursor = (char const *)p;
			return -1;
		}
		value = value << 6 | (*p & 0x3F);
	}
	*cursor = (char const *)p;
	// The form C0 80 decodes to 0, below its minimum of 0x80, and so counts as overlong.
	return value < minimum ? 0 : value;
}

long file_size(FILE *f)
{
	fseek(f, 0, SEEK_END);
	long size = ftell(f);
	fseek(f, 0, SEEK_SET);
	return size;
}

// What a file that is no regular one is, by its type bits.
static struct {
	mode_t      type;
	char const *noun;   // "a folder"
	char const *text;   // "it is a folder"
} const file_kinds[] = {
	{S_IFDIR,  "a folder",        "it is a folder"},
	{S_IFLNK,  "a symbolic link", "it is a symbolic link"},
	{S_IFIFO,  "a FIFO",          "it is a FIFO"},
	{S_IFCHR,  "a device",        "it is a device"},
	{S_IFBLK,  "a device",        "it is a device"},
	{S_IFSOCK, "a socket",        "it is a socket"},
};

char const *file_kind_text(mode_t mode)
{
	for (auto const &kind : file_kinds) {
		// The mask drops the permission bits, which would otherwise prevent a match.
		if ((mode & S_IFMT) == kind.type) {
			return kind.text;
		}
	}
	return "it is not a regular file";
}

char const *file_kind_noun(mode_t mode)
{
	for (auto const &kind : file_kinds) {
		if ((mode & S_IFMT) == kind.type) {
			return kind.noun;
		}
	}
	return "something that is not a regular file";
}

bool write_fully(int fd, void const *data, size_t size)
{
	uint8_t const *p = (uint8_t const *)data;
	while (size) {
		ssize_t done = write(fd, p, size);
		if (done < 0 && errno == EINTR) {
			continue;
		}
		if (done <= 0) {
			if (done == 0) {
				// A write that returns 0 sets no errno, and repeating it could loop forever.
				errno = ENOSPC;
			}
			return false;
		}
		p    += done;
		size -= (size_t)done;
	}
	return true;
}

bool open_standard_descriptors()
{
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
		// Only EBADF means the descriptor is closed; after any other result it is left alone.
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
			continue;
		}
		// The lowest free number is taken, and every lower one is open by now.
		int null = open("/dev/null", O_RDWR | O_NOCTTY);
		if (null < 0) {
			null = open("/", O_RDONLY | O_DIRECTORY);
		}
		if (null < 0) {
			return false;
		}
		// When open returned fd itself, closing it would undo the repair, so only a different
		// number is moved and then closed.
		if (null != fd) {
			int moved = dup2(null, fd);
			close(null);
			if (moved != fd) {
				return false;
			}
		}
	}
	return true;
}

int open_regular_file(char const *path, struct stat *st, char const **why)
{
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		*why = strerror(errno);
		return -1;
	}
	if (fstat(fd, st)) {
		// Saved because close may change errno.
		int err = errno;
		close(fd);
		errno = err;
		*why = strerror(err);
		return -1;
	}
	if (!S_ISREG(st->st_mode)) {
		close(fd);
		errno = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
		*why = file_kind_text(st->st_mode);
		return -1;
	}
	return fd;
}

// Size counts bytes, and an odd last byte is left alone. Each 0x1234 becomes 0x3412.
void byteswap_rom(int size, uint16_t *buffer)
{
	for (int i = 0; i < size / 2; i++) {
		buffer[i] = (uint16_t)(buffer[i] << 8 | buffer[i] >> 8);
	}
}

uint16_t read_le_16(uint8_t const *p) { return (uint16_t)(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift, since 0x80 or more would reach the sign
// bit of an int.
uint32_t read_le_32(uint8_t const *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t read_be_16(uint8_t const *p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t read_be_32(uint8_t const *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void write_le_16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
void write_le_32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}
void write_be_16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }

void escape_text(char *out, size_t out_size, char const *text)
{
	if (!out_size) {
		return;
	}
	size_t len = 0;
	for (; *text; text++) {
		uint8_t c = (uint8_t)*text;
		// Fits the longest piece, a four-character escape such as \x1B, and its NUL.
		char    piece[5];
		if (c == '\\') {
			strcpy(piece, "\\\\");
		} else if (c < 0x20 || c > 0x7E) {
			snprintf(piece, sizeof(piece), "\\x%02X", c);
		} else {
			piece[0] = (char)c;
			piece[1] = 0;
		}
		size_t n = strlen(piece);
		// Using >= keeps a byte for the NUL: with out_size 5 and two characters written, a
		// four-character escape is dropped whole and the text ends there.
		if (len + n >= out_size) {
			break;
		}
		memcpy(out + len, piece, n);
		len += n;
	}
	out[len] = 0;
}

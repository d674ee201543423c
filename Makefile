# The two commands: `make demo` and `make test`. Both install what is missing first: the demo
# only what building and rendering need, the test everything.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all setup build python demo test soak win32 install uninstall clean format

all: build

setup:
	./scripts/setup

build: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# The Python module alone, and the default bank it plays by default, into build/python/:
# PYTHONPATH=build/python /usr/bin/python3 -c 'import quavelox'
python: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target quavelox_python default_bank

demo:
	@./scripts/setup demo
	@./scripts/demo

# The tool on PATH, the library, headers, pkg-config and CMake files, the default bank, the man
# page and the bash completion under $(PREFIX) (staged under $(DESTDIR) when set). Builds what
# the last configuration holds first; needs only the demo's packages.
install:
	@./scripts/setup demo
	@./scripts/install "$(PREFIX)" "$(DESTDIR)"

uninstall:
	@./scripts/install --uninstall "$(PREFIX)" "$(DESTDIR)"

# The browser tests' emscripten, chromium and npm packages come from their own script.
test: setup
	./scripts/setup-web
	./scripts/test

# Not part of make test: an hour of random traffic through the sanitized engine, twice.
soak: setup
	./scripts/soak

# The 32-bit Windows DLL, its tests under Wine, and dist/quavelox-win32.zip.
win32: setup
	./scripts/win32

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

clean:
	rm -rf build build-debug build-tsan build-fuzz build-win32 dist

# The engine in WebAssembly and its npm package, dist/quavelox-web/ (emscripten and chromium
# come from scripts/setup-web), and its player page served on http://127.0.0.1:$(WEB_PORT)/.
WEB_PORT ?= 8000
.PHONY: web web-serve clean-web
# Needs only the demo's packages besides its own, and the default bank of the native build.
web:
	@./scripts/setup demo
	@[ -f build/CMakeCache.txt ] || cmake --preset release -DQUAVELOX_TESTS=OFF -DQUAVELOX_BENCH=OFF >/dev/null
	cmake --build --preset release -j $(JOBS) --target default_bank
	./scripts/web

web-serve: web
	@echo "Quavelox player: http://127.0.0.1:$(WEB_PORT)/"
	/usr/bin/python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory dist/quavelox-web

clean: clean-web
clean-web:
	rm -rf build-web

# Sourced by serve-cluster and bench-server: runs Debian's nginx in a folder of
# its own (config, pid file, lock, logs and every temporary path inside it),
# in the foreground, so a system nginx and /etc/nginx are never touched.

# Prints the part of an nginx config every private instance shares. $1 is the
# instance's folder, $2 its worker count; the caller appends the http block.
nginx_private_head() {
  local dir=$1 workers=$2
  # A master started as root hands its workers to this user; the folder must
  # then be readable by it (nginx chowns the temporary folders itself).
  if [ "$(id -u)" -eq 0 ]; then
    echo "user nobody nogroup;"
  fi
  cat <<CONF
daemon off;
master_process on;
worker_processes $workers;
pid $dir/nginx.pid;
lock_file $dir/nginx.lock;
error_log $dir/error.log notice;
worker_rlimit_nofile 8192;
events { worker_connections 4096; }
CONF
}

# Prints the http-level lines that keep nginx's temporary files in $1.
nginx_private_paths() {
  local dir=$1
  cat <<CONF
  client_body_temp_path $dir/client_body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
CONF
}

# A loopback port nobody listens on right now.
nginx_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts nginx on $dir/nginx.conf and waits until it listens on port $2.
# Sets nginx_pid (the master's id). Returns 1 when nginx ended first, 2 when it
# ended because the port was taken (the caller may pick another and retry).
nginx_start() {
  local dir=$1 port=$2
  [ "$(id -u)" -ne 0 ] || chmod 755 "$dir"
  : >"$dir/error.log"
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" </dev/null >>"$dir/nginx.out" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 200); do
    if ! kill -0 "$nginx_pid" 2>/dev/null; then
      wait "$nginx_pid" 2>/dev/null || true
      nginx_pid=
      grep -q 'Address already in use' "$dir/error.log" "$dir/nginx.out" && return 2
      return 1
    fi
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Stops the nginx started by nginx_start (fast shutdown of master and workers).
nginx_stop() {
  if [ -n "${nginx_pid:-}" ]; then
    kill -TERM "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
  fi
}

# Globbing many names: 3,000 names under one long directory path, generated
# and sorted 20 times (the runner makes the directory and passes its path).
d=$1
n=0
for a in 0 1; do
 for b in 0 1 2 3 4 5 6 7 8 9; do
  set -- "$d"/*.txt
  n=$#
 done
done
echo $n $1

# Doubling: a value doubled 25 times, from one byte to 32 MiB.
v=x
for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25; do
 v=$v$v
done
case $v in
xxxxxxxx*) echo doubled ;;
*) echo short ;;
esac
